-- Un link de calendario recién hecho que todavía no llegó a su dueño: nadie lo vio, así que
-- el próximo pedido hace otro en vez de decir que ya se mandó. Los de antes ya se mostraron.
ALTER TABLE calendario ADD COLUMN pendiente INTEGER NOT NULL DEFAULT 0;
