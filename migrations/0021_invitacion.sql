-- Invitaciones a un hogar: sobreviven a un reinicio y sirven una vez. Del código solo se
-- guarda su hash (SHA-256 en hexadecimal): quien lea la base no puede entrar con él.
CREATE TABLE invitacion (
    hash         TEXT PRIMARY KEY,
    hogar_id     TEXT NOT NULL REFERENCES hogar(id),
    rol          TEXT NOT NULL CHECK (rol IN ('adulto','menor')),
    invitador_id TEXT NOT NULL REFERENCES persona(id),
    creado_en    TEXT NOT NULL,
    expira_en    TEXT NOT NULL,
    usado_en     TEXT
);

CREATE INDEX invitacion_expira ON invitacion (expira_en);

-- A quién que no es de ninguna casa ya se le contestó, qué y cuándo: cada respuesta sale a
-- lo sumo una vez al día, así un extraño insistente no convierte al bot en su eco.
CREATE TABLE desconocido (
    telegram_id   TEXT NOT NULL,
    que           TEXT NOT NULL,
    contestado_en TEXT NOT NULL,
    PRIMARY KEY (telegram_id, que)
);
