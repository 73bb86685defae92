-- Perfiles de los miembros, versionados: cada escritura agrega una versión.
CREATE TABLE perfil (
    id              TEXT PRIMARY KEY,
    persona_id      TEXT NOT NULL REFERENCES persona(id),
    contenido       TEXT NOT NULL,
    version         INTEGER NOT NULL,
    actualizado_en  TEXT NOT NULL,
    actualizado_por TEXT NOT NULL
);

CREATE UNIQUE INDEX perfil_version ON perfil (persona_id, version);
