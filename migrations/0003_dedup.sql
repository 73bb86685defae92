-- Claves de creaciones recientes, para que pedir lo mismo dos veces cree un solo ítem.
CREATE TABLE dedup (
    clave     TEXT PRIMARY KEY,
    item_id   TEXT NOT NULL REFERENCES item(id),
    expira_en TEXT NOT NULL
);

CREATE INDEX dedup_expira ON dedup (expira_en);
