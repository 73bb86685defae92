-- Los mensajes que el recordador mandó con botones, por destinatario: para editarlos en
-- todos los chats cuando alguien pulsa uno. Se borran a las 48 h.
CREATE TABLE aviso_enviado (
    chat_id    INTEGER NOT NULL,
    mensaje_id INTEGER NOT NULL,
    item_id    TEXT NOT NULL,
    texto      TEXT NOT NULL,  -- lo que dice el mensaje, para editarlo sin perderlo
    inicio     TEXT,           -- el inicio del ítem al avisar: si cambió, el botón ya no sirve
    enviado_en TEXT NOT NULL,
    PRIMARY KEY (chat_id, mensaje_id)
);
CREATE INDEX aviso_enviado_item ON aviso_enviado (item_id);

-- "En 10 min": un recordatorio más para un miembro. La clave es la pulsación, así que
-- repetirla (un reintento tras una caída) no pide dos.
CREATE TABLE pospuesto (
    pulsacion  TEXT PRIMARY KEY,
    item_id    TEXT NOT NULL,
    persona_id TEXT NOT NULL,
    chat_id    INTEGER NOT NULL,
    cuando     TEXT NOT NULL,
    enviado_en TEXT
);
CREATE INDEX pospuesto_pendiente ON pospuesto (cuando) WHERE enviado_en IS NULL;

-- Lo que recibe cada miembro: sus horas de silencio (minutos del día en la zona del hogar;
-- desde > hasta cruza la medianoche) y si quiere las novedades de los demás.
CREATE TABLE preferencia_aviso (
    persona_id      TEXT PRIMARY KEY REFERENCES persona (id) ON DELETE CASCADE,
    silencio_desde  INTEGER,
    silencio_hasta  INTEGER,
    sin_novedades   INTEGER NOT NULL DEFAULT 0
);

-- Lo que el recordador retuvo por las horas de silencio de un miembro; sale al terminar.
CREATE TABLE aviso_retenido (
    id         INTEGER PRIMARY KEY,
    persona_id TEXT NOT NULL,
    hogar_id   TEXT NOT NULL,
    chat_id    INTEGER NOT NULL,
    tipo       TEXT NOT NULL,  -- recordatorio, novedad, resumen, sueno
    item_id    TEXT,
    inicio     TEXT,           -- de un recordatorio: para decir «era a las» si ya pasó
    texto      TEXT NOT NULL,
    creado_en  TEXT NOT NULL
);
CREATE INDEX aviso_retenido_persona ON aviso_retenido (persona_id, id);

-- El mensaje vivo de /lista de cada chat.
CREATE TABLE lista_mensaje (
    chat_id    INTEGER NOT NULL,
    mensaje_id INTEGER NOT NULL,
    hogar_id   TEXT NOT NULL,
    items      TEXT NOT NULL,  -- ids de los ítems que muestra, en orden (JSON)
    creado_en  TEXT NOT NULL,
    PRIMARY KEY (chat_id, mensaje_id)
);

-- El número del mensaje al que pertenece un botón pulsado.
ALTER TABLE bandeja ADD COLUMN mensaje_id INTEGER;
