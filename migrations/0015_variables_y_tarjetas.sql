-- La bolsa 'fun' pasa a llamarse 'variables'; las tarjetas son forma de pago, no categoría.
ALTER TABLE persona ADD COLUMN variables_centavos INTEGER NOT NULL DEFAULT 0;

CREATE TABLE tarjeta (
    id         TEXT PRIMARY KEY,
    persona_id TEXT NOT NULL REFERENCES persona(id),
    nombre     TEXT NOT NULL,
    dia_corte  INTEGER,
    dia_pago   INTEGER,
    creado_en  TEXT NOT NULL,
    baja_en    TEXT
);

CREATE INDEX tarjeta_persona ON tarjeta (persona_id) WHERE baja_en IS NULL;

CREATE TABLE gasto_nuevo (
    id         TEXT PRIMARY KEY,
    persona_id TEXT NOT NULL REFERENCES persona(id),
    centavos   INTEGER NOT NULL,
    concepto   TEXT NOT NULL,
    bolsa      TEXT NOT NULL CHECK (bolsa IN ('imprevistos','variables')),
    tarjeta_id TEXT REFERENCES tarjeta(id),
    cuando     TEXT NOT NULL,
    creado_en  TEXT NOT NULL
);

INSERT INTO gasto_nuevo (id, persona_id, centavos, concepto, bolsa, tarjeta_id, cuando, creado_en)
SELECT id, persona_id, centavos, concepto,
       CASE WHEN bolsa = 'fun' THEN 'variables' ELSE bolsa END,
       NULL, cuando, creado_en
FROM gasto;

DROP TABLE gasto;
ALTER TABLE gasto_nuevo RENAME TO gasto;

CREATE INDEX gasto_persona_cuando ON gasto (persona_id, cuando);
CREATE INDEX gasto_tarjeta ON gasto (tarjeta_id) WHERE tarjeta_id IS NOT NULL;
