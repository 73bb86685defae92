-- wrk: POST /tools/buscar_items del hogar con 1.000 abiertos; la petición es siempre la misma.
-- Argumento (tras --): hogar_id; el token, de TUK_TOKEN (no va en argv).
local peticion

function init(args)
  local cabeceras = {
    ["Authorization"] = "Bearer " .. os.getenv("TUK_TOKEN"),
    ["Content-Type"] = "application/json",
  }
  peticion = wrk.format("POST", nil, cabeceras, string.format('{"hogar_id":"%s"}', args[1]))
end

function request()
  return peticion
end
