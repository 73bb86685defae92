-- Para «descompletar»: el eslabón que la reapertura cerró, para poder reabrir justo ese.
ALTER TABLE escritura ADD COLUMN hijo_id TEXT;
