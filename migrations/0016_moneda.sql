-- Ingreso en moneda extranjera: la moneda, el monto en ella y la tasa en centavos de peso.
ALTER TABLE persona ADD COLUMN moneda TEXT NOT NULL DEFAULT '';
ALTER TABLE persona ADD COLUMN ingreso_origen_centavos INTEGER NOT NULL DEFAULT 0;
ALTER TABLE persona ADD COLUMN tasa_centavos INTEGER NOT NULL DEFAULT 0;

CREATE TABLE ingreso (
    id            TEXT PRIMARY KEY,
    persona_id    TEXT NOT NULL REFERENCES persona(id),
    centavos      INTEGER NOT NULL,
    moneda        TEXT NOT NULL DEFAULT '',
    monto_origen  INTEGER NOT NULL DEFAULT 0,
    tasa_centavos INTEGER NOT NULL DEFAULT 0,
    cuando        TEXT NOT NULL,
    creado_en     TEXT NOT NULL
);

CREATE INDEX ingreso_persona_cuando ON ingreso (persona_id, cuando);
