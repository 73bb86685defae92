-- Registro del sueño de los niños: se durmió, se despertó.
CREATE TABLE sueno (
    id         TEXT PRIMARY KEY,
    persona_id TEXT NOT NULL REFERENCES persona(id),
    tipo       TEXT NOT NULL CHECK (tipo IN ('durmio','desperto')),
    cuando     TEXT NOT NULL,
    creado_en  TEXT NOT NULL
);

CREATE INDEX sueno_persona_cuando ON sueno (persona_id, cuando);
