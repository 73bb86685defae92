-- Marca del recordatorio enviado; el índice parcial mantiene chica la consulta de cada minuto.
ALTER TABLE item ADD COLUMN recordado_en TEXT;

CREATE INDEX item_por_recordar ON item (inicio)
    WHERE recordado_en IS NULL AND completado_en IS NULL AND todo_el_dia = 0;
