-- Hogares, sus miembros y los ítems (eventos y tareas).
CREATE TABLE hogar (
    id        TEXT PRIMARY KEY,
    nombre    TEXT NOT NULL,
    zona      TEXT NOT NULL DEFAULT 'America/Santo_Domingo',
    creado_en TEXT NOT NULL
);

CREATE TABLE persona (
    id          TEXT PRIMARY KEY,
    hogar_id    TEXT NOT NULL REFERENCES hogar(id),
    nombre      TEXT NOT NULL,
    telegram_id TEXT UNIQUE,
    nacimiento  TEXT,
    rol         TEXT NOT NULL CHECK (rol IN ('adulto','menor'))
);

CREATE TABLE item (
    id            TEXT PRIMARY KEY,
    hogar_id      TEXT NOT NULL REFERENCES hogar(id),
    titulo        TEXT NOT NULL,
    tipo          TEXT NOT NULL CHECK (tipo IN ('evento','tarea')),
    inicio        TEXT,
    fin           TEXT,
    todo_el_dia   INTEGER NOT NULL DEFAULT 0,
    lista         TEXT,
    asignado_a    TEXT REFERENCES persona(id),
    completado_en TEXT,
    creado_por    TEXT NOT NULL REFERENCES persona(id),
    origen        TEXT NOT NULL,
    creado_en     TEXT NOT NULL,
    estimado      INTEGER NOT NULL DEFAULT 0,
    cadencia      TEXT,
    generado_por  TEXT REFERENCES item(id)
);

CREATE INDEX item_hogar_inicio ON item (hogar_id, inicio) WHERE completado_en IS NULL;
CREATE INDEX item_sin_dueno ON item (hogar_id) WHERE asignado_a IS NULL AND completado_en IS NULL;
CREATE INDEX item_estimado ON item (hogar_id, inicio) WHERE estimado = 1 AND completado_en IS NULL;
