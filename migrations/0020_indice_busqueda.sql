-- La búsqueda de ítems ordena por "inicio IS NULL, inicio, creado_en" y corta en un límite.
-- Con ese orden en un índice, SQLite recorre el hogar ya ordenado y para al llegar al límite,
-- en vez de ordenar todos sus ítems para devolver una página.
CREATE INDEX item_hogar_orden ON item (hogar_id, inicio IS NULL, inicio, creado_en);
-- Lo mismo para los abiertos, lo que más se busca: en un hogar con años de historia son
-- pocos entre muchos hechos, y recorrer los hechos para saltarlos también cuesta.
CREATE INDEX item_hogar_abiertos_orden ON item (hogar_id, inicio IS NULL, inicio, creado_en)
  WHERE completado_en IS NULL;
