-- Una respuesta que no salió se reintenta sola: cuántos trozos de ella (si va partida) ya
-- salieron, para seguir desde ahí sin repetir ninguno, y desde cuándo está armada, para
-- darla por perdida pasado su plazo.
ALTER TABLE bandeja ADD COLUMN trozos INTEGER NOT NULL DEFAULT 0;
ALTER TABLE bandeja ADD COLUMN armada_en TEXT;
