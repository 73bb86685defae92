// Cliente del servicio de voz a texto del operador, en la forma común
// `/v1/audio/transcriptions` (multipart: `file`, `model`, `language=es`; contesta
// {"text": ...}), la que ofrecen tanto los servicios alojados como los servidores de voz
// propios. El audio va en memoria: nunca se escribe a disco.
//
// Los tropiezos pasajeros (la red, 429, 5xx) se reintentan como los del modelo: pocas veces,
// con esperas crecientes y tope de tiempo. La clave nunca aparece en un error.
#pragma once

#include <optional>
#include <string>

#include <absl/time/time.h>

#include "comun/ctx.h"
#include "comun/error.h"
#include "comun/http.h"

namespace tuk::voz {

// Lo que el servicio no pudo hacer tras el último intento (o rechazó de una vez).
inline const comun::Error ErrServicio = comun::Error::Centinela("el servicio de voz no respondió");

struct Opciones {
  std::string url;     // TUK_VOZ_URL: la base del servicio, o la dirección entera de la operación
  std::string clave;   // TUK_VOZ_CLAVE: va como bearer; "" no manda Authorization
  std::string modelo;  // TUK_VOZ_MODELO; "" manda kModeloPorDefecto
  double precio = 0;   // TUK_VOZ_PRECIO: dólares por minuto de audio
  absl::Duration conexion = absl::Seconds(10);
  absl::Duration total = absl::Seconds(120);
  int reintentos = 2;
  absl::Duration espera_reintento = absl::Seconds(1);
  absl::Duration ventana_reintentos = absl::Seconds(30);
  comun::http::HacerHTTP hacer = {};  // vacío: comun::http::Hacer
};

inline constexpr const char* kModeloPorDefecto = "whisper-1";
inline constexpr const char* kRuta = "/v1/audio/transcriptions";

// Las opciones de TUK_VOZ_*; nullopt sin TUK_VOZ_URL (la voz queda apagada). Un precio que no
// es un número no negativo se registra y cuenta como 0.
std::optional<Opciones> DelEntorno();

// La dirección de la operación: `url` tal cual si ya termina en /audio/transcriptions; si no,
// la base con kRuta detrás.
std::string Direccion(std::string url);

class Cliente {
 public:
  explicit Cliente(Opciones op);

  // El texto que el servicio oyó en `audio` (recortado; "" si no oyó nada). `nombre` es el
  // nombre de archivo con que va (su extensión le dice al servicio el formato).
  comun::Res<std::string> Transcribir(const comun::Ctx& ctx, const std::string& audio, const std::string& nombre,
                                      const std::string& tipo) const;

  // Lo que cuestan `segundos` de audio al precio del operador.
  double Costo(int64_t segundos) const { return op_.precio * static_cast<double>(segundos) / 60.0; }
  const std::string& Modelo() const { return op_.modelo; }

 private:
  Opciones op_;
};

}  // namespace tuk::voz
