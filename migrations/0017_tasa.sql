-- Tasa de cambio de referencia de cada día, en centavos de peso por unidad.
CREATE TABLE tasa_cambio (
    moneda    TEXT NOT NULL,
    dia       TEXT NOT NULL,
    centavos  INTEGER NOT NULL,
    creado_en TEXT NOT NULL,
    PRIMARY KEY (moneda, dia)
);
