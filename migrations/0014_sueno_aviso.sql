-- Un solo aviso por rato despierto: la marca va en el «desperto» que lo abrió.
ALTER TABLE sueno ADD COLUMN avisado_en TEXT;
