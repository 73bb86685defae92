-- Una fila por llamada al modelo de lenguaje; el costo se calcula al leer.
CREATE TABLE uso_modelo (
    id            TEXT PRIMARY KEY,
    hogar_id      TEXT NOT NULL REFERENCES hogar(id),
    modelo        TEXT NOT NULL,
    proposito     TEXT NOT NULL,
    entrada       INTEGER NOT NULL,
    salida        INTEGER NOT NULL,
    cache_escrito INTEGER NOT NULL,
    cache_leido   INTEGER NOT NULL,
    creado_en     TEXT NOT NULL
);

CREATE INDEX uso_hogar_fecha ON uso_modelo (hogar_id, creado_en);
