-- Bandeja de entrada del bot: cada update se guarda aquí antes de confirmarlo a Telegram y
-- queda pendiente hasta que su respuesta salió. Al arrancar se retoma lo pendiente.
CREATE TABLE bandeja (
    orden         INTEGER PRIMARY KEY,  -- orden de llegada
    update_id     INTEGER NOT NULL UNIQUE,  -- un update repetido no entra dos veces
    telegram_id   TEXT NOT NULL,
    chat_id       INTEGER NOT NULL,
    texto         TEXT NOT NULL,
    nombre        TEXT NOT NULL,
    foto_id       TEXT NOT NULL,
    callback_id   TEXT NOT NULL,
    recibido_en   TEXT NOT NULL,
    intentos      INTEGER NOT NULL DEFAULT 0,
    avance        TEXT,  -- lo ya hecho de la conversación, para retomarla sin repetirlo
    respuesta     TEXT,  -- la respuesta ya armada, para mandarla sin volver a pensarla
    contestado_en TEXT
);

CREATE INDEX bandeja_pendiente ON bandeja (orden) WHERE contestado_en IS NULL;
CREATE INDEX bandeja_contestada ON bandeja (contestado_en) WHERE contestado_en IS NOT NULL;
