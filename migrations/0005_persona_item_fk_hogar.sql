-- El responsable y el creador de un ítem deben ser del hogar del ítem.
-- SQLite no cambia restricciones en sitio: se reconstruyen persona e item.
CREATE TABLE persona_nueva (
    id          TEXT PRIMARY KEY,
    hogar_id    TEXT NOT NULL REFERENCES hogar(id),
    nombre      TEXT NOT NULL,
    telegram_id TEXT UNIQUE,
    nacimiento  TEXT,
    rol         TEXT NOT NULL CHECK (rol IN ('adulto','menor')),
    UNIQUE (id, hogar_id)
);

INSERT INTO persona_nueva (id, hogar_id, nombre, telegram_id, nacimiento, rol)
SELECT id, hogar_id, nombre, telegram_id, nacimiento, rol FROM persona;

DROP TABLE persona;
ALTER TABLE persona_nueva RENAME TO persona;

CREATE TABLE item_nueva (
    id            TEXT PRIMARY KEY,
    hogar_id      TEXT NOT NULL REFERENCES hogar(id),
    titulo        TEXT NOT NULL,
    tipo          TEXT NOT NULL CHECK (tipo IN ('evento','tarea')),
    inicio        TEXT,
    fin           TEXT,
    todo_el_dia   INTEGER NOT NULL DEFAULT 0,
    lista         TEXT,
    asignado_a    TEXT,
    completado_en TEXT,
    creado_por    TEXT NOT NULL,
    origen        TEXT NOT NULL,
    creado_en     TEXT NOT NULL,
    estimado      INTEGER NOT NULL DEFAULT 0,
    cadencia      TEXT,
    generado_por  TEXT REFERENCES item(id),
    FOREIGN KEY (asignado_a, hogar_id) REFERENCES persona(id, hogar_id),
    FOREIGN KEY (creado_por, hogar_id) REFERENCES persona(id, hogar_id)
);

INSERT INTO item_nueva (id, hogar_id, titulo, tipo, inicio, fin, todo_el_dia, lista, asignado_a,
                        completado_en, creado_por, origen, creado_en, estimado, cadencia, generado_por)
SELECT id, hogar_id, titulo, tipo, inicio, fin, todo_el_dia, lista, asignado_a,
       completado_en, creado_por, origen, creado_en, estimado, cadencia, generado_por
FROM item;

DROP TABLE item;
ALTER TABLE item_nueva RENAME TO item;

CREATE INDEX item_hogar_inicio ON item (hogar_id, inicio) WHERE completado_en IS NULL;
CREATE INDEX item_sin_dueno ON item (hogar_id) WHERE asignado_a IS NULL AND completado_en IS NULL;
CREATE INDEX item_estimado ON item (hogar_id, inicio) WHERE estimado = 1 AND completado_en IS NULL;
