-- wrk: POST /tools/crear_item sin expresión de tiempo, con un título distinto en cada
-- petición (etiqueta de la corrida, hilo y contador) para que el dedup nunca acierte.
-- Argumentos (tras --): hogar_id, persona_id, etiqueta; el token, de TUK_TOKEN (no va en argv).
local cabeceras, plantilla
local n = 0
local proximo_hilo = 0

function setup(thread)
  thread:set("hilo", proximo_hilo)
  proximo_hilo = proximo_hilo + 1
end

function init(args)
  cabeceras = {
    ["Authorization"] = "Bearer " .. os.getenv("TUK_TOKEN"),
    ["Content-Type"] = "application/json",
  }
  plantilla = '{"hogar_id":"' .. args[1] .. '","titulo":"tarea ' .. args[3] .. '-' .. tostring(hilo) ..
              '-%d","tipo":"tarea","creado_por":"' .. args[2] .. '","origen":"wrk"}'
end

function request()
  n = n + 1
  return wrk.format("POST", nil, cabeceras, string.format(plantilla, n))
end
