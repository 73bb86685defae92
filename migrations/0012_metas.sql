-- Metas de ahorro y sus aportes, uno por uno en vez de un saldo.
CREATE TABLE meta (
    id         TEXT PRIMARY KEY,
    persona_id TEXT NOT NULL REFERENCES persona(id),
    nombre     TEXT NOT NULL,
    objetivo   INTEGER NOT NULL,
    fecha      TEXT,
    creado_en  TEXT NOT NULL,
    cerrada_en TEXT
);

CREATE INDEX meta_persona ON meta (persona_id) WHERE cerrada_en IS NULL;

CREATE TABLE aporte (
    id        TEXT PRIMARY KEY,
    meta_id   TEXT NOT NULL REFERENCES meta(id),
    centavos  INTEGER NOT NULL,
    cuando    TEXT NOT NULL,
    creado_en TEXT NOT NULL
);

CREATE INDEX aporte_meta ON aporte (meta_id);
