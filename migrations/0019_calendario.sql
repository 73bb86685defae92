-- El calendario de cada miembro para el teléfono: solo el hash del secreto, nunca el secreto.
CREATE TABLE calendario (
    persona_id TEXT PRIMARY KEY REFERENCES persona(id),
    hash       TEXT NOT NULL UNIQUE,  -- SHA-256 en hexadecimal
    creado_en  TEXT NOT NULL
);

-- Lo que el feed necesita para versionar: cuántas veces cambió cada ítem y cuándo, y un
-- contador por hogar de todo lo que cambia lo que el feed muestra. Lo llevan disparadores,
-- así ningún camino de escritura (deshacer, cerrar eslabones) se queda sin contar. Las
-- marcas del recordatorio no cuentan: no cambian lo que se ve.
ALTER TABLE item ADD COLUMN cambios INTEGER NOT NULL DEFAULT 0;
ALTER TABLE item ADD COLUMN cambiado_en TEXT;
ALTER TABLE hogar ADD COLUMN escrituras INTEGER NOT NULL DEFAULT 0;
ALTER TABLE hogar ADD COLUMN escrito_en TEXT;

CREATE TRIGGER item_calendario_cambio
AFTER UPDATE OF titulo, tipo, inicio, fin, todo_el_dia, lista, asignado_a, completado_en, estimado, cadencia ON item
WHEN OLD.titulo IS NOT NEW.titulo OR OLD.tipo IS NOT NEW.tipo OR OLD.inicio IS NOT NEW.inicio
  OR OLD.fin IS NOT NEW.fin OR OLD.todo_el_dia IS NOT NEW.todo_el_dia OR OLD.lista IS NOT NEW.lista
  OR OLD.asignado_a IS NOT NEW.asignado_a OR OLD.completado_en IS NOT NEW.completado_en
  OR OLD.estimado IS NOT NEW.estimado OR OLD.cadencia IS NOT NEW.cadencia
BEGIN
  UPDATE item SET cambios = cambios + 1, cambiado_en = strftime('%Y-%m-%dT%H:%M:%SZ', 'now')
  WHERE rowid = NEW.rowid;
  UPDATE hogar SET escrituras = escrituras + 1, escrito_en = strftime('%Y-%m-%dT%H:%M:%SZ', 'now')
  WHERE id = NEW.hogar_id;
END;

CREATE TRIGGER item_calendario_alta AFTER INSERT ON item
BEGIN
  UPDATE hogar SET escrituras = escrituras + 1, escrito_en = strftime('%Y-%m-%dT%H:%M:%SZ', 'now')
  WHERE id = NEW.hogar_id;
END;

CREATE TRIGGER item_calendario_baja AFTER DELETE ON item
BEGIN
  UPDATE hogar SET escrituras = escrituras + 1, escrito_en = strftime('%Y-%m-%dT%H:%M:%SZ', 'now')
  WHERE id = OLD.hogar_id;
END;

-- El nombre del dueño sale en cada evento.
CREATE TRIGGER persona_calendario_nombre AFTER UPDATE OF nombre ON persona
WHEN OLD.nombre IS NOT NEW.nombre
BEGIN
  UPDATE hogar SET escrituras = escrituras + 1, escrito_en = strftime('%Y-%m-%dT%H:%M:%SZ', 'now')
  WHERE id = NEW.hogar_id;
END;

CREATE TRIGGER hogar_calendario_cambio AFTER UPDATE OF nombre, zona ON hogar
WHEN OLD.nombre IS NOT NEW.nombre OR OLD.zona IS NOT NEW.zona
BEGIN
  UPDATE hogar SET escrituras = escrituras + 1, escrito_en = strftime('%Y-%m-%dT%H:%M:%SZ', 'now')
  WHERE id = NEW.id;
END;

-- El feed lee solo su ventana: los abiertos por item_hogar_inicio, y estos dos para que la
-- historia vieja (completados, abiertos sin cadencia) no se recorra.
CREATE INDEX item_hogar_hecho ON item (hogar_id, inicio) WHERE completado_en IS NOT NULL;
CREATE INDEX item_hogar_recurrente ON item (hogar_id, inicio)
    WHERE completado_en IS NULL AND cadencia IS NOT NULL;
