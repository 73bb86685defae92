-- Diario de escrituras: cada escritura sobre un ítem, con su estado antes y después.
CREATE TABLE escritura (
    token       TEXT PRIMARY KEY,
    hogar_id    TEXT NOT NULL REFERENCES hogar(id),
    accion      TEXT NOT NULL,
    item_id     TEXT NOT NULL,
    antes       TEXT,
    despues     TEXT NOT NULL,
    creado_en   TEXT NOT NULL,
    deshecho_en TEXT
);

CREATE INDEX escritura_hogar ON escritura (hogar_id, creado_en);
