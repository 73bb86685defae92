// Base de comparación de scripts/bench_servidor.sh: las mismas dos rutas que tuk
// (crear_item y buscar_items) en Node.js con better-sqlite3, haciendo el mismo trabajo con
// la misma durabilidad (WAL, synchronous=FULL, una transacción y un sync por creación) y
// contestando recibos de la misma forma. Es como lo escribiría alguien en Node, sin más.
// Uso: TUK_TOKEN=... node node_servidor.js <base> ; imprime "puerto N" al escuchar en
// 127.0.0.1. El módulo se busca en NODE_PATH (scripts/instalar.sh bench lo deja en build/node).
'use strict';

const http = require('http');
const crypto = require('crypto');
const Database = require('better-sqlite3');

const token = process.env.TUK_TOKEN || '';
const ruta = process.argv[2];
if (!token || !ruta) {
  console.error('uso: TUK_TOKEN=... node node_servidor.js <base>');
  process.exit(2);
}
const esperado = Buffer.from('Bearer ' + token);

const db = new Database(ruta);
db.pragma('journal_mode = WAL');
db.pragma('synchronous = FULL');
db.pragma('foreign_keys = ON');
db.pragma('busy_timeout = 5000');

const COLUMNAS =
  'id, hogar_id, titulo, tipo, inicio, fin, todo_el_dia, lista, asignado_a, completado_en, creado_por, ' +
  'origen, creado_en, estimado, cadencia, generado_por';
const st = {
  zona: db.prepare('SELECT id, nombre, zona FROM hogar WHERE id = ?'),
  dedup: db.prepare('SELECT item_id FROM dedup WHERE clave = ? AND expira_en > ?'),
  hogar: db.prepare('SELECT COUNT(*) AS n FROM hogar WHERE id = ?'),
  persona: db.prepare('SELECT COUNT(*) AS n FROM persona WHERE id = ? AND hogar_id = ?'),
  item: db.prepare(
    `INSERT INTO item (${COLUMNAS}) VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)`),
  obtener: db.prepare(`SELECT ${COLUMNAS} FROM item WHERE hogar_id = ? AND id = ?`),
  clave: db.prepare(
    'INSERT INTO dedup (clave, item_id, expira_en) VALUES (?,?,?) ' +
    'ON CONFLICT(clave) DO UPDATE SET item_id = excluded.item_id, expira_en = excluded.expira_en'),
  escritura: db.prepare(
    'INSERT INTO escritura (token, hogar_id, accion, item_id, antes, despues, creado_en, hijo_id) ' +
    'VALUES (?, ?, ?, ?, ?, ?, ?, ?)'),
  novedad: db.prepare('INSERT INTO novedad (id, hogar_id, autor_id, texto, creado_en) VALUES (?,?,?,?,?)'),
  buscar: db.prepare(
    `SELECT ${COLUMNAS} FROM item WHERE hogar_id = ? ORDER BY inicio IS NULL, inicio, creado_en LIMIT ?`),
};

function uuid7() {
  const b = crypto.randomBytes(16);
  const ms = BigInt(Date.now());
  for (let i = 0; i < 6; i++) b[i] = Number((ms >> BigInt(8 * (5 - i))) & 0xffn);
  b[6] = (b[6] & 0x0f) | 0x70;
  b[8] = (b[8] & 0x3f) | 0x80;
  const h = b.toString('hex');
  return `${h.slice(0, 8)}-${h.slice(8, 12)}-${h.slice(12, 16)}-${h.slice(16, 20)}-${h.slice(20)}`;
}
const utc = (d) => d.toISOString().replace(/\.\d{3}Z$/, 'Z');

// La forma JSON del ítem: claves en orden, ausentes y falsos fuera.
function itemJSON(f) {
  const o = { id: f.id, hogar_id: f.hogar_id, titulo: f.titulo, tipo: f.tipo };
  if (f.inicio != null) o.inicio = f.inicio;
  if (f.fin != null) o.fin = f.fin;
  if (f.todo_el_dia) o.todo_el_dia = true;
  if (f.lista != null) o.lista = f.lista;
  if (f.asignado_a != null) o.asignado_a = f.asignado_a;
  if (f.completado_en != null) o.completado_en = f.completado_en;
  o.creado_por = f.creado_por;
  o.origen = f.origen;
  o.creado_en = f.creado_en;
  if (f.estimado) o.estimado = true;
  if (f.cadencia != null) o.cadencia = f.cadencia;
  if (f.generado_por != null) o.generado_por = f.generado_por;
  return o;
}

const eco = (it) => it.titulo + (it.asignado_a != null ? ' · de: ' + it.asignado_a : ' · sin dueño');

class Problema extends Error {}

const crear = db.transaction((p) => {
  const hogar = st.zona.get(p.hogar_id);
  if (!hogar) throw new Problema('ese hogar no existe');
  const ahora = new Date();
  const titulo = p.titulo.toLowerCase().split(/\s+/).filter(Boolean).join(' ');
  const clave = crypto.createHash('sha256').update(`${p.hogar_id}\0${titulo}\0`).digest('hex');
  const previo = st.dedup.get(clave, utc(ahora));
  if (previo) {
    const f = st.obtener.get(p.hogar_id, previo.item_id);
    if (f) return { ok: true, mensaje: 'ya existía algo igual, no se duplicó: ' + eco(f), item: itemJSON(f) };
  }
  if (p.tipo !== 'evento' && p.tipo !== 'tarea') throw new Problema('tipo de ítem inválido: debe ser «evento» o «tarea»');
  if (st.hogar.get(p.hogar_id).n === 0) throw new Problema('ese hogar no existe');
  if (st.persona.get(p.creado_por || '', p.hogar_id).n === 0) throw new Problema('no encuentro esa persona');
  const f = {
    id: uuid7(), hogar_id: p.hogar_id, titulo: p.titulo, tipo: p.tipo, inicio: null, fin: null, todo_el_dia: 0,
    lista: p.lista || null, asignado_a: null, completado_en: null, creado_por: p.creado_por, origen: p.origen || '',
    creado_en: utc(ahora), estimado: 0, cadencia: null, generado_por: null,
  };
  st.item.run(f.id, f.hogar_id, f.titulo, f.tipo, f.inicio, f.fin, f.todo_el_dia, f.lista, f.asignado_a,
    f.completado_en, f.creado_por, f.origen, f.creado_en, f.estimado, f.cadencia, f.generado_por);
  st.clave.run(clave, f.id, utc(new Date(ahora.getTime() + 10 * 60 * 1000)));
  const item = itemJSON(f);
  const tok = uuid7();
  st.escritura.run(tok, f.hogar_id, 'crear', f.id, null, JSON.stringify(item), utc(ahora), null);
  st.novedad.run(uuid7(), f.hogar_id, f.creado_por, `apuntó «${f.titulo}»`, utc(ahora));
  return { ok: true, mensaje: eco(f), item, token_deshacer: tok };
});

function buscar(p) {
  const items = st.buscar.all(p.hogar_id, 200).map(itemJSON);
  return { ok: true, mensaje: `${items.length} ítems`, items };
}

function contestar(res, estado, cuerpo) {
  const s = JSON.stringify(cuerpo) + '\n';
  res.writeHead(estado, { 'Content-Type': 'application/json', 'Content-Length': Buffer.byteLength(s) });
  res.end(s);
}

const srv = http.createServer((req, res) => {
  const a = Buffer.from(req.headers.authorization || '');
  if (a.length !== esperado.length || !crypto.timingSafeEqual(a, esperado)) {
    return contestar(res, 401, { ok: false, mensaje: 'no autorizado' });
  }
  const partes = [];
  req.on('data', (c) => partes.push(c));
  req.on('end', () => {
    let p;
    try {
      p = JSON.parse(Buffer.concat(partes).toString('utf8'));
    } catch {
      return contestar(res, 400, { ok: false, mensaje: 'JSON inválido' });
    }
    if (!p || typeof p !== 'object' || !p.hogar_id) return contestar(res, 400, { ok: false, mensaje: 'falta hogar_id' });
    try {
      if (req.url === '/tools/crear_item' && req.method === 'POST') {
        if (!String(p.titulo || '').trim()) return contestar(res, 200, { ok: false, mensaje: 'falta el título' });
        return contestar(res, 200, crear(p));
      }
      if (req.url === '/tools/buscar_items' && req.method === 'POST') return contestar(res, 200, buscar(p));
      return contestar(res, 404, { ok: false, mensaje: 'no existe' });
    } catch (e) {
      if (e instanceof Problema) return contestar(res, 200, { ok: false, mensaje: e.message });
      console.error('error de tool:', e.message);
      return contestar(res, 500, { ok: false, mensaje: 'error interno' });
    }
  });
});
srv.keepAliveTimeout = 5000;
srv.listen(0, '127.0.0.1', () => {
  console.log(`puerto ${srv.address().port}`);
});
const parar = () => srv.close(() => { db.close(); process.exit(0); });
process.on('SIGTERM', parar);
process.on('SIGINT', parar);
