-- Lo que trae un mensaje además del texto y la foto (nota de voz, PDF, a qué responde, de
-- dónde se reenvió), en JSON, y lo que se oyó en una nota de voz: transcrita una vez, un
-- reintento tras una caída no la vuelve a mandar al servicio de voz.
ALTER TABLE bandeja ADD COLUMN adjunto TEXT;
ALTER TABLE bandeja ADD COLUMN oido TEXT;

-- Una fila por nota de voz transcrita: sus segundos y lo que costó con el precio que el
-- operador dio entonces (el precio es suyo, no de una tabla nuestra: se guarda al escribir).
CREATE TABLE uso_voz (
    id        TEXT PRIMARY KEY,
    hogar_id  TEXT NOT NULL REFERENCES hogar(id),
    modelo    TEXT NOT NULL,
    segundos  INTEGER NOT NULL,
    dolares   REAL NOT NULL,
    creado_en TEXT NOT NULL
);
CREATE INDEX uso_voz_hogar_fecha ON uso_voz (hogar_id, creado_en);
