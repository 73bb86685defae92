-- El título del grupo del que llegó un mensaje (vacío: el privado de quien escribe), para
-- que la conversación sepa que ahí lo leen todos.
ALTER TABLE bandeja ADD COLUMN grupo TEXT NOT NULL DEFAULT '';
-- Un "/start CODIGO" se guarda con el hash del código en vez del código (1): el código abre
-- la casa y no queda escrito en la base ni en sus respaldos.
ALTER TABLE bandeja ADD COLUMN sellado INTEGER NOT NULL DEFAULT 0;

-- Lo que resultó de cada pulsación de un botón, escrito en la misma transacción que su
-- efecto: un reintento tras una caída, o un segundo toque del mismo botón, solo repite el
-- acuse y las ediciones. La clave la pone quien atiende (el mensaje y el botón, o el id de
-- la pulsación).
CREATE TABLE pulsacion (
    clave     TEXT PRIMARY KEY,
    resultado TEXT NOT NULL,
    creado_en TEXT NOT NULL
);
CREATE INDEX pulsacion_creada ON pulsacion (creado_en);
CREATE INDEX lista_mensaje_creado ON lista_mensaje (creado_en);
