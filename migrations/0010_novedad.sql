-- Novedades de lo que un miembro registró, para contárselo a los demás.
CREATE TABLE novedad (
    id         TEXT PRIMARY KEY,
    hogar_id   TEXT NOT NULL REFERENCES hogar(id),
    autor_id   TEXT NOT NULL REFERENCES persona(id),
    texto      TEXT NOT NULL,
    creado_en  TEXT NOT NULL,
    avisado_en TEXT
);

CREATE INDEX novedad_pendiente ON novedad (creado_en) WHERE avisado_en IS NULL;
