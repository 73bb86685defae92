-- Qué recibe cada miembro, tipo por tipo. NULL: lo que toca por su rol (un adulto, todo; un
-- menor, solo lo suyo). sin_novedades queda por las casas que ya lo apagaron.
ALTER TABLE preferencia_aviso ADD COLUMN de_la_casa INTEGER;
ALTER TABLE preferencia_aviso ADD COLUMN diario INTEGER;
ALTER TABLE preferencia_aviso ADD COLUMN semanal INTEGER;
ALTER TABLE preferencia_aviso ADD COLUMN novedades INTEGER;

-- Los avisos de sueño, niño por niño.
CREATE TABLE preferencia_sueno (
    persona_id TEXT NOT NULL REFERENCES persona (id) ON DELETE CASCADE,
    nino_id    TEXT NOT NULL REFERENCES persona (id) ON DELETE CASCADE,
    quiere     INTEGER NOT NULL,
    PRIMARY KEY (persona_id, nino_id)
);

-- Un menor a quien un adulto le dio todo (/rol Caro menor todo) recibe como un adulto.
ALTER TABLE persona ADD COLUMN recibe_todo INTEGER NOT NULL DEFAULT 0;

-- La novedad de crear un ítem lleva su ítem: si quien lo apuntó lo toma enseguida, era
-- para sí («recuérdame …») y no se cuenta. cuando: su día y hora, para tener aparte dos
-- títulos iguales.
ALTER TABLE novedad ADD COLUMN item_id TEXT;
ALTER TABLE novedad ADD COLUMN cuando TEXT;
