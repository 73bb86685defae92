// Servidor HTTP de herramientas: las herramientas de ítems y perfiles como API JSON detrás
// de un token bearer. Cada respuesta es un Recibo en JSON.
#pragma once

#include <httplib.h>

#include <memory>
#include <optional>
#include <string>

#include "calendario/servicio.h"
#include "comun/db.h"
#include "comun/escritor.h"
#include "comun/error.h"
#include "servidor/salud.h"
#include "tools/capa.h"

namespace tuk::servidor {

// Límites decididos para un servidor chico: nada de esto lo fija el protocolo.
struct Opciones {
  size_t max_cuerpo = 1u << 20;                // cuerpo de petición: 1 MiB
  int max_anidamiento = 64;                    // profundidad del JSON de petición
  absl::Duration lectura = absl::Seconds(10);  // un cliente que manda media petición y calla
  absl::Duration escritura = absl::Seconds(10);
  absl::Duration por_peticion = absl::Seconds(30);  // tope de trabajo de una herramienta
  // La biblioteca dedica un hilo a cada conexión keep-alive mientras dura: con menos hilos
  // que clientes, los que sobran no se atienden hasta que otro cierre. 40 cubre el uso de un
  // servidor chico; un hilo ocioso cuesta poca memoria residente.
  int hilos = 40;
  // Si está, las herramientas que escriben corren en sus lotes: las que llegan juntas
  // comparten un COMMIT y un sync (ver comun/escritor.h).
  std::shared_ptr<comun::Escritor> escritor;
  // Si está, GET y HEAD de /calendario/<secreto>.ics se sirven sin token: el secreto es la
  // credencial, y un calendario del teléfono no sabe mandar cabeceras.
  std::shared_ptr<const calendario::Servicio> calendario;
  // Si está, GET y HEAD de /salud se contestan sin token (ver servidor/salud.h).
  std::shared_ptr<const Chequeo> salud;
};

// El cuerpo de petición común a todas las rutas. Las cuatro claves anulables distinguen
// «no vino / null» (nullopt) de cualquier valor, aunque sea "".
struct peticion {
  std::string HogarID, ID, PersonaID, Titulo, Tipo, CuandoTexto, CadenciaTexto, Lista, CreadoPor, Origen;
  std::optional<std::string> AsignadoA;
  std::optional<bool> Completar, Estimado, Completado;
  bool SinDueno = false;
  std::string Contenido, PorQuien, Token, Desde, Hasta;
};

// Un valor JSON con la forma de `peticion`; cualquier clave de tipo equivocado es error.
comun::Res<peticion> Decodificar(std::string_view cuerpo, int max_anidamiento = 64);

// Tiempos, keep-alive e hilos: lo que comparte con cualquier servidor que quiera medirse
// en las mismas condiciones (el puerto se abre con Enlazar, de servidor/oyente.h).
void AjustarConexiones(httplib::Server& srv, const Opciones& op);

// Registra las rutas, la autenticación y las respuestas de error en `srv`.
void Nuevo(httplib::Server& srv, std::shared_ptr<const tools::Capa> capa, std::string token, Opciones op = {});

// Modo servidor del ejecutable: lee TUK_TOKEN y TUK_PUERTO, sirve hasta SIGINT/SIGTERM y
// devuelve el estado de salida (0 al parar limpio). Las fallas de arranque son fatales.
int Correr(std::shared_ptr<comun::Db> db);

}  // namespace tuk::servidor
