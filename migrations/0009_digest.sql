-- Días del último resumen diario y semanal, y la hora del hogar a la que salen.
ALTER TABLE hogar ADD COLUMN digest_en TEXT;
ALTER TABLE hogar ADD COLUMN digest_semanal_en TEXT;
ALTER TABLE hogar ADD COLUMN digest_hora INTEGER NOT NULL DEFAULT 7;
