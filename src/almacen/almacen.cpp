#include "almacen/almacen.h"

#include <absl/time/civil_time.h>

#include "almacen/cadencia.h"
#include "comun/texto.h"
#include "comun/citar.h"
#include "comun/json.h"
#include "comun/tiempo_texto.h"
#include "comun/uuid7.h"

namespace tuk::almacen {

using comun::Args;
using comun::Ctx;
using comun::Ejecutor;
using comun::Envuelta;
using comun::Error;
using comun::Falla;
using comun::Fila;
using comun::Res;

namespace {

const std::string& sqlSelectItem() {
  static const std::string s = std::string("SELECT ") + std::string(kColumnasItem) + " FROM item";
  return s;
}

comun::Arg tiempoArg(const std::optional<absl::Time>& t) { return comun::aTexto(t); }

// Lectura de un instante guardado. Casi siempre es la forma exacta que escribe el almacén
// ("YYYY-MM-DDTHH:MM:SSZ"), que se arma directo; lo demás pasa por `deTexto`, que acepta
// cualquier RFC 3339. Leer filas de ítems era sobre todo parsear tiempos.
Res<std::optional<absl::Time>> leerTiempo(const std::optional<std::string>& s) {
  if (s && s->size() == 20) {
    const std::string& x = *s;
    auto num = [&](size_t i, size_t n, int& v) {
      v = 0;
      for (size_t k = i; k < i + n; ++k) {
        if (x[k] < '0' || x[k] > '9') return false;
        v = v * 10 + (x[k] - '0');
      }
      return true;
    };
    int y, mo, d, h, mi, se;
    if (num(0, 4, y) && x[4] == '-' && num(5, 2, mo) && x[7] == '-' && num(8, 2, d) && x[10] == 'T' &&
        num(11, 2, h) && x[13] == ':' && num(14, 2, mi) && x[16] == ':' && num(17, 2, se) && x[19] == 'Z') {
      absl::CivilSecond cs(y, mo, d, h, mi, se);
      // Un campo fuera de rango se normalizaría en silencio: que lo rechace `deTexto`.
      if (cs.month() == mo && cs.day() == d && cs.hour() == h && cs.minute() == mi && cs.second() == se) {
        return std::optional<absl::Time>{absl::FromCivil(cs, absl::UTCTimeZone())};
      }
    }
  }
  return comun::deTexto(s);
}

// Valor JSON de un instante: RFC 3339 en UTC, fracción solo si la hay.
std::string tiempoJSON(absl::Time t) { return comun::FormatoRFC3339(t, absl::UTCTimeZone()); }

}  // namespace

// --- Forma JSON ---

nlohmann::ordered_json AJSON(const Item& it) {
  nlohmann::ordered_json j = nlohmann::ordered_json::object();
  j["id"] = it.ID;
  j["hogar_id"] = it.HogarID;
  j["titulo"] = it.Titulo;
  j["tipo"] = it.Tipo;
  if (it.Inicio) j["inicio"] = tiempoJSON(*it.Inicio);
  if (it.Fin) j["fin"] = tiempoJSON(*it.Fin);
  if (it.TodoElDia) j["todo_el_dia"] = true;
  if (it.Lista) j["lista"] = *it.Lista;
  if (it.AsignadoA) j["asignado_a"] = *it.AsignadoA;
  if (it.CompletadoEn) j["completado_en"] = tiempoJSON(*it.CompletadoEn);
  j["creado_por"] = it.CreadoPor;
  j["origen"] = it.Origen;
  j["creado_en"] = tiempoJSON(it.CreadoEn);
  if (it.Estimado) j["estimado"] = true;
  if (it.Cadencia) j["cadencia"] = *it.Cadencia;
  if (it.GeneradoPor) j["generado_por"] = *it.GeneradoPor;
  return j;
}

void to_json(nlohmann::ordered_json& j, const Item& it) { j = AJSON(it); }

void EscribirJSON(std::string& out, const Item& it) {
  auto texto = [&](std::string_view clave, std::string_view v) {
    out += clave;
    comun::AgregarTextoJSON(out, v);
  };
  auto tiempo = [&](std::string_view clave, absl::Time t) {
    out += clave;
    out += '"';
    comun::AgregarRFC3339UTC(out, t);
    out += '"';
  };
  texto("{\"id\":", it.ID);
  texto(",\"hogar_id\":", it.HogarID);
  texto(",\"titulo\":", it.Titulo);
  texto(",\"tipo\":", it.Tipo);
  if (it.Inicio) tiempo(",\"inicio\":", *it.Inicio);
  if (it.Fin) tiempo(",\"fin\":", *it.Fin);
  if (it.TodoElDia) out += ",\"todo_el_dia\":true";
  if (it.Lista) texto(",\"lista\":", *it.Lista);
  if (it.AsignadoA) texto(",\"asignado_a\":", *it.AsignadoA);
  if (it.CompletadoEn) tiempo(",\"completado_en\":", *it.CompletadoEn);
  texto(",\"creado_por\":", it.CreadoPor);
  texto(",\"origen\":", it.Origen);
  tiempo(",\"creado_en\":", it.CreadoEn);
  if (it.Estimado) out += ",\"estimado\":true";
  if (it.Cadencia) texto(",\"cadencia\":", *it.Cadencia);
  if (it.GeneradoPor) texto(",\"generado_por\":", *it.GeneradoPor);
  out += '}';
}

Res<Item> ItemDeJSON(std::string_view texto) {
  nlohmann::ordered_json j;
  try {
    j = nlohmann::ordered_json::parse(texto);
  } catch (const nlohmann::json::exception& e) {
    return Falla(Error(e.what()));
  }
  if (!j.is_object()) return Falla(Error("se esperaba un objeto JSON"));
  Item it;
  // `null` o ausente dejan el campo como está (vacío o ausente), igual que la forma escrita.
  auto texto_de = [&](const char* clave, auto&& poner) -> Res<void> {
    auto p = j.find(clave);
    if (p == j.end() || p->is_null()) return {};
    if (!p->is_string()) return Falla(comun::errorf("el campo {} no es texto", comun::citar(clave)));
    poner(p->template get<std::string>());
    return {};
  };
  auto tiempo_de = [&](const char* clave, auto&& poner) -> Res<void> {
    std::optional<std::string> s;
    if (auto r = texto_de(clave, [&](std::string v) { s = std::move(v); }); !r) return r;
    if (!s) return {};
    auto t = comun::ParsearRFC3339(*s);
    if (!t) return Envuelta(fmt::format("el campo {}", comun::citar(clave)), t.error());
    poner(*t);
    return {};
  };
  auto bool_de = [&](const char* clave, bool& destino) -> Res<void> {
    auto p = j.find(clave);
    if (p == j.end() || p->is_null()) return {};
    if (!p->is_boolean()) return Falla(comun::errorf("el campo {} no es booleano", comun::citar(clave)));
    destino = p->template get<bool>();
    return {};
  };
  Res<void> pasos[] = {
      texto_de("id", [&](std::string v) { it.ID = std::move(v); }),
      texto_de("hogar_id", [&](std::string v) { it.HogarID = std::move(v); }),
      texto_de("titulo", [&](std::string v) { it.Titulo = std::move(v); }),
      texto_de("tipo", [&](std::string v) { it.Tipo = std::move(v); }),
      tiempo_de("inicio", [&](absl::Time t) { it.Inicio = t; }),
      tiempo_de("fin", [&](absl::Time t) { it.Fin = t; }),
      bool_de("todo_el_dia", it.TodoElDia),
      texto_de("lista", [&](std::string v) { it.Lista = std::move(v); }),
      texto_de("asignado_a", [&](std::string v) { it.AsignadoA = std::move(v); }),
      tiempo_de("completado_en", [&](absl::Time t) { it.CompletadoEn = t; }),
      texto_de("creado_por", [&](std::string v) { it.CreadoPor = std::move(v); }),
      texto_de("origen", [&](std::string v) { it.Origen = std::move(v); }),
      tiempo_de("creado_en", [&](absl::Time t) { it.CreadoEn = t; }),
      bool_de("estimado", it.Estimado),
      texto_de("cadencia", [&](std::string v) { it.Cadencia = std::move(v); }),
      texto_de("generado_por", [&](std::string v) { it.GeneradoPor = std::move(v); }),
  };
  for (auto& p : pasos) {
    if (!p) return Falla(p.error());
  }
  return it;
}

Item normalizarUTC(const Item& it) { return it; }

bool Cambios::TieneCambios() const {
  return Titulo || Inicio || Fin || SinFin || TodoElDia || Lista || AsignadoA || Cadencia || Estimado || Completar;
}

// --- Filas ---

Res<Item> escanear(const Fila& f) {
  Item it;
  auto tiempo = [&](int col) { return leerTiempo(f.TextoNulo(col)); };
  auto inicio = tiempo(4);
  if (!inicio) return Falla(inicio.error());
  auto fin = tiempo(5);
  if (!fin) return Falla(fin.error());
  auto completado = tiempo(9);
  if (!completado) return Falla(completado.error());
  auto creado = tiempo(12);
  if (!creado) return Falla(creado.error());
  it.ID = f.Texto(0);
  it.HogarID = f.Texto(1);
  it.Titulo = f.Texto(2);
  it.Tipo = f.Texto(3);
  it.Inicio = *inicio;
  it.Fin = *fin;
  it.TodoElDia = f.Booleano(6);
  it.Lista = f.TextoNulo(7);
  it.AsignadoA = f.TextoNulo(8);
  it.CompletadoEn = *completado;
  it.CreadoPor = f.Texto(10);
  it.Origen = f.Texto(11);
  if (*creado) it.CreadoEn = **creado;
  it.Estimado = f.Booleano(13);
  it.Cadencia = f.TextoNulo(14);
  it.GeneradoPor = f.TextoNulo(15);
  return it;
}

// --- Ítems ---

std::shared_ptr<Almacen> Nuevo(std::shared_ptr<comun::Db> db) { return std::make_shared<Almacen>(std::move(db)); }

Res<void> Almacen::verificarPersona(const Ctx& ctx, Ejecutor& ej, std::string_view prefijo,
                                    const std::string& persona, const std::string& hogar) {
  auto n = ej.Entero(ctx, "SELECT COUNT(*) FROM persona WHERE id = ? AND hogar_id = ?", {persona, hogar});
  if (!n) return Envuelta(prefijo, n.error());
  if (*n == 0) return Falla(ErrPersonaNoEncontrada);
  return {};
}

Res<Item> Almacen::crearCon(const Ctx& ctx, Ejecutor& ej, const Item& entrada) {
  if (entrada.HogarID.empty()) return Falla(Error("crear: hogar_id vacío"));
  if (entrada.Tipo != "evento" && entrada.Tipo != "tarea") return Falla(ErrTipoInvalido);
  auto n = ej.Entero(ctx, "SELECT COUNT(*) FROM hogar WHERE id = ?", {entrada.HogarID});
  if (!n) return Envuelta("verificar hogar", n.error());
  if (*n == 0) return Falla(ErrHogarNoEncontrado);
  if (auto r = verificarPersona(ctx, ej, "verificar creado_por", entrada.CreadoPor, entrada.HogarID); !r) {
    return Falla(r.error());
  }
  if (entrada.AsignadoA) {
    if (auto r = verificarPersona(ctx, ej, "verificar asignado_a", *entrada.AsignadoA, entrada.HogarID); !r) {
      return Falla(r.error());
    }
  }
  Item it = entrada;
  if (it.ID.empty()) it.ID = comun::NuevoUUID7();
  if (it.CreadoEn == kTiempoCero) it.CreadoEn = ahora();
  auto r = ej.Ejecutar(ctx,
                       "INSERT INTO item (id, hogar_id, titulo, tipo, inicio, fin, todo_el_dia, lista, asignado_a, "
                       "completado_en, creado_por, origen, creado_en, estimado, cadencia, generado_por) "
                       "VALUES (?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?, ?)",
                       {it.ID, it.HogarID, it.Titulo, it.Tipo, tiempoArg(it.Inicio), tiempoArg(it.Fin), it.TodoElDia,
                        it.Lista, it.AsignadoA, tiempoArg(it.CompletadoEn), it.CreadoPor, it.Origen,
                        comun::TextoUTC(it.CreadoEn), it.Estimado, it.Cadencia, it.GeneradoPor});
  if (!r) return Envuelta("insertar ítem", r.error());
  // No se relee: CreadoEn conserva la fracción que el texto guardado perdió.
  return normalizarUTC(it);
}

Res<Item> Almacen::obtenerCon(const Ctx& ctx, Ejecutor& ej, const std::string& hogar, const std::string& id) {
  static const std::string sql = sqlSelectItem() + " WHERE hogar_id = ? AND id = ?";
  Res<Item> it = Falla(ErrItemNoEncontrado);
  auto r = ej.ConsultarFila(ctx, sql, {hogar, id}, [&](const Fila& f) -> Res<void> {
    it = escanear(f);
    if (!it) return Falla(it.error());
    return {};
  });
  if (!r) {
    if (comun::es(r.error(), comun::ErrSinFilas)) return Falla(ErrItemNoEncontrado);
    return Falla(r.error());
  }
  return it;
}

Res<Item> Almacen::Obtener(const Ctx& ctx, const std::string& hogar, const std::string& id) {
  return obtenerCon(ctx, *db_, hogar, id);
}

std::pair<std::string, Args> consultaBuscar(const std::string& hogar, const Filtro& f) {
  std::string sql = sqlSelectItem() + " WHERE hogar_id = ?";
  Args args{hogar};
  if (f.Tipo) {
    sql += " AND tipo = ?";
    args.emplace_back(*f.Tipo);
  }
  if (f.Lista) {
    sql += " AND lista = ?";
    args.emplace_back(*f.Lista);
  }
  if (f.SinDueno) {
    sql += " AND asignado_a IS NULL";
  } else if (f.AsignadoA) {
    sql += " AND asignado_a = ?";
    args.emplace_back(*f.AsignadoA);
  }
  if (f.Estimado) {
    sql += " AND estimado = ?";
    args.emplace_back(*f.Estimado);
  }
  if (f.Completado) sql += *f.Completado ? " AND completado_en IS NOT NULL" : " AND completado_en IS NULL";
  if (f.Desde) {
    sql += " AND inicio >= ?";
    args.emplace_back(comun::aTexto(f.Desde));
  }
  if (f.Hasta) {
    sql += " AND inicio <= ?";
    args.emplace_back(comun::aTexto(f.Hasta));
  }
  if (f.SinTerminadosEn) {
    // Un día entero termina 24 horas después de su inicio; su fin, si lo tiene, es su último día.
    const std::string ahora = comun::TextoUTC(*f.SinTerminadosEn);
    const std::string ayer = comun::TextoUTC(*f.SinTerminadosEn - absl::Hours(24));
    sql +=
        " AND NOT (tipo = 'evento' AND estimado = 0 AND inicio IS NOT NULL AND ("
        "(todo_el_dia = 0 AND COALESCE(fin, inicio) < ?) OR (todo_el_dia = 1 AND COALESCE(fin, inicio) < ?)))";
    args.emplace_back(ahora);
    args.emplace_back(ayer);
  }
  // El mismo orden que los índices item_hogar_orden e item_hogar_abiertos_orden: SQLite lee
  // el hogar ya ordenado y para en el límite, sin ordenar todos sus ítems.
  sql += " ORDER BY inicio IS NULL, inicio, creado_en";
  // El límite va como parámetro: el texto de la sentencia no lleva valores.
  if (f.Limite >= 1) {
    sql += " LIMIT ?";
    args.emplace_back(f.Limite);
  }
  return {std::move(sql), std::move(args)};
}

Res<std::vector<Item>> Almacen::Buscar(const Ctx& ctx, const std::string& hogar, const Filtro& f) {
  if (hogar.empty()) return Falla(Error("buscar: hogar_id vacío"));
  auto [sql, args] = consultaBuscar(hogar, f);
  return consultarCon(ctx, "buscar ítems", sql, args);
}

Res<Item> Almacen::Actualizar(const Ctx& ctx, const std::string& hogar, const std::string& id, const Cambios& c) {
  if (c.Completar && !*c.Completar) {
    auto r = Descompletar(ctx, hogar, id, c);
    if (!r) return Falla(r.error());
    return std::move(r->item);
  }
  return actualizarCon(ctx, *db_, hogar, id, c);
}

Res<Item> Almacen::actualizarCon(const Ctx& ctx, Ejecutor& ej, const std::string& hogar, const std::string& id,
                                 const Cambios& c) {
  std::string asignaciones;
  Args args;
  auto asignar = [&](std::string_view frag) {
    if (!asignaciones.empty()) asignaciones += ", ";
    asignaciones += frag;
  };
  if (c.Titulo) {
    asignar("titulo = ?");
    args.emplace_back(*c.Titulo);
  }
  if (c.Inicio) {
    // SET lee la fila vieja: se compara con el inicio guardado, no con el nuevo.
    asignar("recordado_en = CASE WHEN inicio IS ? THEN recordado_en ELSE NULL END");
    args.emplace_back(comun::aTexto(c.Inicio));
    asignar("inicio = ?");
    args.emplace_back(comun::aTexto(c.Inicio));
  }
  if (c.Fin) {
    asignar("fin = ?");
    args.emplace_back(comun::aTexto(c.Fin));
  } else if (c.SinFin) {
    asignar("fin = NULL");
  }
  if (c.TodoElDia) {
    asignar("todo_el_dia = ?");
    args.emplace_back(*c.TodoElDia);
  }
  if (c.Lista) {
    asignar("lista = ?");
    args.emplace_back(*c.Lista);
  }
  if (c.AsignadoA) {
    if (auto r = verificarPersona(ctx, ej, "verificar asignado_a", *c.AsignadoA, hogar); !r) return Falla(r.error());
    asignar("asignado_a = ?");
    args.emplace_back(*c.AsignadoA);
  }
  if (c.Cadencia) {
    if (!Parsear(*c.Cadencia)) return Falla(ErrCadenciaNoReconocida);
    asignar("cadencia = ?");
    args.emplace_back(*c.Cadencia);
  }
  if (c.Estimado) {
    asignar("estimado = ?");
    args.emplace_back(*c.Estimado);
  }
  if (c.Completar) {
    if (*c.Completar) {
      asignar("completado_en = ?");
      args.emplace_back(comun::TextoUTC(ahora()));
    } else {
      asignar("completado_en = NULL");
    }
  }
  if (!asignaciones.empty()) {
    std::string sql = "UPDATE item SET " + asignaciones + " WHERE hogar_id = ? AND id = ?";
    args.emplace_back(hogar);
    args.emplace_back(id);
    auto n = ej.Ejecutar(ctx, sql, args);
    if (!n) return Envuelta("actualizar ítem", n.error());
    if (*n == 0) return Falla(ErrItemNoEncontrado);
  }
  return obtenerCon(ctx, ej, hogar, id);
}

Res<Item> Almacen::reemplazarCon(const Ctx& ctx, Ejecutor& ej, const std::string& hogar, const std::string& id,
                                 const Item& it) {
  auto n = ej.Ejecutar(ctx,
                       "UPDATE item SET titulo = ?, tipo = ?, inicio = ?, fin = ?, todo_el_dia = ?, lista = ?, "
                       "asignado_a = ?, completado_en = ?, estimado = ?, cadencia = ? WHERE hogar_id = ? AND id = ?",
                       {it.Titulo, it.Tipo, tiempoArg(it.Inicio), tiempoArg(it.Fin), it.TodoElDia, it.Lista,
                        it.AsignadoA, tiempoArg(it.CompletadoEn), it.Estimado, it.Cadencia, hogar, id});
  if (!n) return Envuelta("reemplazar ítem", n.error());
  if (*n == 0) return Falla(ErrItemNoEncontrado);
  return obtenerCon(ctx, ej, hogar, id);
}

Res<std::vector<Item>> Almacen::EntreFechas(const Ctx& ctx, const std::string& hogar, absl::Time desde,
                                            absl::Time hasta) {
  static const std::string sql = sqlSelectItem() +
                                 " WHERE hogar_id = ? AND completado_en IS NULL"
                                 " AND inicio IS NOT NULL AND inicio >= ? AND inicio <= ? ORDER BY inicio";
  return consultarItems(ctx, sql, {hogar, comun::TextoUTC(desde), comun::TextoUTC(hasta)});
}

Res<std::vector<Item>> Almacen::Vencidos(const Ctx& ctx, const std::string& hogar, absl::Time antes) {
  // Solo una tarea se queda atrás: un evento que ya pasó simplemente terminó, nadie lo completa.
  static const std::string sql = sqlSelectItem() +
                                 " WHERE hogar_id = ? AND completado_en IS NULL AND estimado = 0 AND tipo = 'tarea'"
                                 " AND inicio IS NOT NULL AND inicio < ? ORDER BY inicio";
  return consultarItems(ctx, sql, {hogar, comun::TextoUTC(antes)});
}

Res<std::vector<Item>> Almacen::PorRecordar(const Ctx& ctx, absl::Time desde, absl::Time hasta) {
  // Las tres primeras condiciones son las del índice parcial item_por_recordar: así la
  // consulta de cada minuto no crece con los ítems viejos.
  static const std::string sql = sqlSelectItem() +
                                 " WHERE recordado_en IS NULL AND completado_en IS NULL AND todo_el_dia = 0"
                                 " AND estimado = 0 AND inicio IS NOT NULL AND inicio >= ? AND inicio <= ?"
                                 " ORDER BY inicio";
  return consultarCon(ctx, "por recordar", sql, {comun::TextoUTC(desde), comun::TextoUTC(hasta)});
}

Res<void> Almacen::MarcarRecordado(const Ctx& ctx, const std::string& id, absl::Time t) {
  auto r = db_->Ejecutar(ctx, "UPDATE item SET recordado_en = ? WHERE id = ? AND recordado_en IS NULL",
                         {comun::TextoUTC(t), id});
  if (!r) return Envuelta("marcar recordado", r.error());
  return {};
}

Res<std::vector<Item>> Almacen::consultarItems(const Ctx& ctx, std::string_view sql, const Args& args) {
  return consultarCon(ctx, "consultar ítems", sql, args);
}

Res<std::vector<Item>> Almacen::consultarCon(const Ctx& ctx, std::string_view prefijo, std::string_view sql,
                                             const Args& args) {
  std::vector<Item> items;
  std::optional<Error> de_fila;
  auto r = db_->Consultar(ctx, sql, args, [&](const Fila& f) -> Res<void> {
    auto it = escanear(f);
    if (!it) {
      de_fila = it.error();
      return Falla(it.error());
    }
    items.push_back(std::move(*it));
    return {};
  });
  // Una fila mala vuelve tal cual; solo la falla de la consulta lleva el prefijo.
  if (de_fila) return Falla(*de_fila);
  if (!r) return Envuelta(prefijo, r.error());
  return items;
}

// --- Hogares y miembros ---

namespace {

Res<void> validarZona(const std::string& zona) {
  // La base de zonas acepta rutas absolutas; un nombre IANA nunca sube ni empieza en raíz.
  if (zona.empty() || zona.front() == '/' || zona.front() == '\\' || zona.find("..") != std::string::npos) {
    return Envuelta(fmt::format("zona horaria desconocida {}", comun::citar(zona)),
                    Error("nombre de zona inválido"));
  }
  absl::TimeZone tz;
  if (!absl::LoadTimeZone(zona, &tz)) {
    return Envuelta(fmt::format("zona horaria desconocida {}", comun::citar(zona)),
                    Error("no está en la base de zonas horarias"));
  }
  return {};
}

}  // namespace

Res<Hogar> Almacen::CrearHogar(const Ctx& ctx, const std::string& nombre, const std::string& zona_pedida) {
  if (nombre.empty()) return Falla(Error("el hogar necesita nombre"));
  std::string zona = zona_pedida.empty() ? std::string(kZonaPorDefecto) : zona_pedida;
  if (auto r = validarZona(zona); !r) return Falla(r.error());
  almacen::Hogar h{comun::NuevoUUID7(), nombre, zona};
  auto r = db_->Ejecutar(ctx, "INSERT INTO hogar (id, nombre, zona, creado_en) VALUES (?, ?, ?, ?)",
                         {h.ID, h.Nombre, h.Zona, comun::TextoUTC(ahora())});
  if (!r) return Envuelta("crear hogar", r.error());
  return h;
}

Res<Hogar> Almacen::Hogar(const Ctx& ctx, const std::string& id) {
  almacen::Hogar h;
  auto r = db_->ConsultarFila(ctx, "SELECT id, nombre, zona FROM hogar WHERE id = ?", {id},
                              [&](const Fila& f) -> Res<void> {
                                h = {f.Texto(0), f.Texto(1), f.Texto(2)};
                                return {};
                              });
  if (!r) {
    if (comun::es(r.error(), comun::ErrSinFilas)) return Falla(ErrHogarNoEncontrado);
    return Envuelta("leer hogar", r.error());
  }
  return h;
}

Res<bool> Almacen::HayHogares(const Ctx& ctx) {
  auto n = db_->Entero(ctx, "SELECT COUNT(*) FROM hogar");
  if (!n) return Envuelta("contar hogares", n.error());
  return *n > 0;
}

Res<Persona> Almacen::CrearPersona(const Ctx& ctx, const std::string& hogar, const std::string& nombre,
                                   const std::string& rol, const std::string& telegram) {
  if (hogar.empty() || nombre.empty()) return Falla(Error("la persona necesita hogar y nombre"));
  if (rol != "adulto" && rol != "menor") return Falla(ErrRolInvalido);
  auto n = db_->Entero(ctx, "SELECT COUNT(*) FROM hogar WHERE id = ?", {hogar});
  if (!n) return Envuelta("verificar hogar", n.error());
  if (*n == 0) return Falla(ErrHogarNoEncontrado);
  almacen::Persona p{comun::NuevoUUID7(), nombre, rol};
  std::optional<std::string> tg;
  if (!telegram.empty()) tg = telegram;
  auto r = db_->Ejecutar(ctx, "INSERT INTO persona (id, hogar_id, nombre, telegram_id, rol) VALUES (?, ?, ?, ?, ?)",
                         {p.ID, hogar, p.Nombre, tg, p.Rol});
  if (!r) {
    const std::string& t = r.error().Texto();
    if (t.find("UNIQUE") != std::string::npos && t.find("telegram_id") != std::string::npos) {
      return Falla(ErrTelegramRegistrado);
    }
    return Envuelta("crear persona", r.error());
  }
  return p;
}

Res<std::vector<Persona>> Almacen::Personas(const Ctx& ctx, const std::string& hogar) {
  std::vector<almacen::Persona> v;
  auto r = db_->Consultar(ctx, "SELECT id, nombre, rol FROM persona WHERE hogar_id = ? ORDER BY nombre", {hogar},
                          [&](const Fila& f) -> Res<void> {
                            v.push_back({f.Texto(0), f.Texto(1), f.Texto(2)});
                            return {};
                          });
  if (!r) return Envuelta("listar personas", r.error());
  return v;
}

Res<Almacen::PersonaYHogar> Almacen::PorTelegram(const Ctx& ctx, const std::string& telegram) {
  PersonaYHogar out;
  auto r = db_->ConsultarFila(ctx, "SELECT id, nombre, rol, hogar_id FROM persona WHERE telegram_id = ?", {telegram},
                              [&](const Fila& f) -> Res<void> {
                                out.persona = {f.Texto(0), f.Texto(1), f.Texto(2)};
                                out.hogar = f.Texto(3);
                                return {};
                              });
  if (!r) {
    if (comun::es(r.error(), comun::ErrSinFilas)) return Falla(ErrPersonaNoEncontrada);
    return Envuelta("buscar persona por telegram", r.error());
  }
  return out;
}

Res<void> Almacen::CambiarRol(const Ctx& ctx, const std::string& hogar, const std::string& persona,
                              const std::string& rol) {
  if (rol != "adulto" && rol != "menor") return Falla(ErrRolInvalido);
  // Contar y cambiar en la misma transacción: dos cambios a la vez no dejan la casa sin adultos.
  return db_->Agrupar([&]() -> Res<void> {
    auto tx = db_->Comenzar(ctx);
    if (!tx) return Envuelta("cambiar rol", tx.error());
    auto es = tx->Entero(ctx, "SELECT COUNT(*) FROM persona WHERE id = ? AND hogar_id = ?", {persona, hogar});
    if (!es) return Envuelta("cambiar rol", es.error());
    if (*es == 0) return Falla(ErrPersonaNoEncontrada);
    if (rol == "menor") {
      auto otros = tx->Entero(ctx, "SELECT COUNT(*) FROM persona WHERE hogar_id = ? AND rol = 'adulto' AND id <> ?",
                              {hogar, persona});
      if (!otros) return Envuelta("cambiar rol", otros.error());
      if (*otros == 0) return Falla(ErrUltimoAdulto);
    }
    auto n = tx->Ejecutar(ctx, "UPDATE persona SET rol = ? WHERE id = ? AND hogar_id = ?", {rol, persona, hogar});
    if (!n) return Envuelta("cambiar rol", n.error());
    if (auto c = tx->Confirmar(); !c) return Envuelta("cambiar rol", c.error());
    return {};
  });
}

Res<void> Almacen::RenombrarPersona(const Ctx& ctx, const std::string& hogar, const std::string& persona,
                                    const std::string& nombre) {
  std::string limpio = comun::RecortarEspacios(nombre);
  if (limpio.empty()) return Falla(Error("el nombre no puede quedar vacío"));
  auto n = db_->Ejecutar(ctx, "UPDATE persona SET nombre = ? WHERE id = ? AND hogar_id = ?", {limpio, persona, hogar});
  if (!n) return Envuelta("renombrar persona", n.error());
  if (*n == 0) return Falla(ErrPersonaNoEncontrada);
  return {};
}

Res<std::vector<Destinatario>> Almacen::Destinatarios(const Ctx& ctx, const std::string& hogar) {
  std::vector<Destinatario> v;
  auto r = db_->Consultar(ctx,
                          "SELECT id, nombre, telegram_id FROM persona WHERE hogar_id = ? AND telegram_id IS NOT NULL "
                          "AND telegram_id <> '' ORDER BY nombre",
                          {hogar}, [&](const Fila& f) -> Res<void> {
                            v.push_back({f.Texto(0), f.Texto(1), f.Texto(2)});
                            return {};
                          });
  if (!r) return Envuelta("destinatarios", r.error());
  return v;
}

Res<std::vector<HogarParaDigest>> Almacen::HogaresParaDigest(const Ctx& ctx) {
  std::vector<almacen::HogarParaDigest> v;
  auto r = db_->Consultar(ctx, "SELECT id, zona, digest_hora, digest_en, digest_semanal_en FROM hogar", {},
                          [&](const Fila& f) -> Res<void> {
                            almacen::HogarParaDigest h;
                            h.ID = f.Texto(0);
                            h.Zona = f.TextoNulo(1).value_or(std::string(kZonaPorDefecto));
                            h.Hora = static_cast<int>(f.EnteroNulo(2).value_or(7));
                            h.DiarioEn = f.Texto(3);
                            h.SemanalEn = f.Texto(4);
                            v.push_back(std::move(h));
                            return {};
                          });
  if (!r) return Envuelta("hogares para digest", r.error());
  return v;
}

Res<void> Almacen::MarcarDigest(const Ctx& ctx, const std::string& hogar, const std::string& dia, bool semanal) {
  auto r = db_->Ejecutar(ctx,
                         semanal ? "UPDATE hogar SET digest_semanal_en = ? WHERE id = ?"
                                 : "UPDATE hogar SET digest_en = ? WHERE id = ?",
                         {dia, hogar});
  if (!r) return Envuelta("marcar digest", r.error());
  return {};
}

Res<void> Almacen::RegistrarNovedad(const Ctx& ctx, const std::string& hogar, const std::string& autor,
                                    const std::string& texto) {
  auto r = db_->Ejecutar(ctx, "INSERT INTO novedad (id, hogar_id, autor_id, texto, creado_en) VALUES (?,?,?,?,?)",
                         {comun::NuevoUUID7(), hogar, autor, texto, comun::TextoUTC(ahora())});
  if (!r) return Envuelta("registrar novedad", r.error());
  return {};
}

Res<std::vector<Novedad>> Almacen::NovedadesPendientes(const Ctx& ctx, absl::Time corte) {
  std::vector<Novedad> v;
  std::optional<Error> de_fila;
  auto r = db_->Consultar(ctx,
                          "SELECT id, hogar_id, autor_id, texto, creado_en FROM novedad "
                          "WHERE avisado_en IS NULL AND creado_en <= ? ORDER BY hogar_id, creado_en",
                          {comun::TextoUTC(corte)}, [&](const Fila& f) -> Res<void> {
                            auto t = comun::ParsearRFC3339(f.Texto(4));
                            if (!t) {
                              de_fila = envolver("parsear creado_en de novedad", t.error());
                              return Falla(*de_fila);
                            }
                            v.push_back({f.Texto(0), f.Texto(1), f.Texto(2), f.Texto(3), *t});
                            return {};
                          });
  if (de_fila) return Falla(*de_fila);
  if (!r) return Envuelta("novedades pendientes", r.error());
  return v;
}

Res<void> Almacen::MarcarNovedadesAvisadas(const Ctx& ctx, const std::vector<std::string>& ids, absl::Time t) {
  if (ids.empty()) return {};
  std::string sql = "UPDATE novedad SET avisado_en = ? WHERE id IN (";
  Args args{comun::TextoUTC(t)};
  for (size_t i = 0; i < ids.size(); ++i) {
    sql += i == 0 ? "?" : ",?";
    args.emplace_back(ids[i]);
  }
  sql += ")";
  auto r = db_->Ejecutar(ctx, sql, args);
  if (!r) return Envuelta("marcar novedades", r.error());
  return {};
}

}  // namespace tuk::almacen
