-- Presupuesto personal: ajustes en persona, compromisos fijos y gastos.
ALTER TABLE persona ADD COLUMN ciclo TEXT NOT NULL DEFAULT 'quincenal';
ALTER TABLE persona ADD COLUMN ingreso_centavos INTEGER NOT NULL DEFAULT 0;
ALTER TABLE persona ADD COLUMN imprevistos_centavos INTEGER NOT NULL DEFAULT 0;
ALTER TABLE persona ADD COLUMN meta_ahorro_centavos INTEGER NOT NULL DEFAULT 0;

CREATE TABLE compromiso (
    id         TEXT PRIMARY KEY,
    persona_id TEXT NOT NULL REFERENCES persona(id),
    nombre     TEXT NOT NULL,
    centavos   INTEGER NOT NULL,
    dia        INTEGER,
    creado_en  TEXT NOT NULL,
    baja_en    TEXT
);

CREATE INDEX compromiso_persona ON compromiso (persona_id) WHERE baja_en IS NULL;

CREATE TABLE gasto (
    id         TEXT PRIMARY KEY,
    persona_id TEXT NOT NULL REFERENCES persona(id),
    centavos   INTEGER NOT NULL,
    concepto   TEXT NOT NULL,
    bolsa      TEXT NOT NULL CHECK (bolsa IN ('imprevistos','fun')),
    cuando     TEXT NOT NULL,
    creado_en  TEXT NOT NULL
);

CREATE INDEX gasto_persona_cuando ON gasto (persona_id, cuando);
