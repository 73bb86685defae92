// El motor de conversación: guarda un hilo corto por miembro, se lo manda al modelo con las
// instrucciones y el catálogo, corre las herramientas que pide y repite hasta una respuesta
// final o hasta `MaxVueltas` llamadas. Mensajes de miembros distintos pueden correr a la
// vez: el candado solo cubre la tabla de hilos, nunca una llamada al modelo o a la base.
#pragma once

#include <memory>
#include <memory_resource>
#include <mutex>
#include <optional>
#include <string>
#include <unordered_map>
#include <vector>

#include <absl/time/time.h>

#include "anthropic/anthropic.h"
#include "cerebro/motor.h"
#include "cerebro/herramientas.h"
#include "comun/duradera.h"
#include "tools/capa.h"
#include "uso/uso.h"

namespace tuk::cerebro {

using Mensajes = std::vector<anthropic::Mensaje>;

inline constexpr const char* kEnredado = "Me enredé con eso y mejor paro. ¿Me lo dices de otra forma?";
inline constexpr const char* kFotoIlegible = "Esa foto no la pude abrir. ¿Me la mandas otra vez, o me lo cuentas?";
inline constexpr const char* kMarcaFoto =
    "[la persona mandó una foto aquí; lo que decía está en lo que contestaste debajo]";
inline constexpr const char* kMarcaPDF =
    "[la persona mandó un PDF aquí; lo que decía está en lo que contestaste debajo]";
// Resultado de una herramienta que empezó y no se sabe si terminó (el proceso se cayó en
// medio): el modelo revisa en vez de repetir a ciegas.
inline constexpr const char* kPasoIncierto =
    "Este paso se cortó por un reinicio y no sé si llegó a hacerse. Revisa antes de repetirlo.";

class Cerebro final : public Conversador {
 public:
  Cerebro(std::shared_ptr<const tools::Capa> capa, std::string clave, anthropic::Opciones op = {});

  comun::Res<std::string> Responder(const comun::Ctx& ctx, const Quien& quien, const std::string& texto,
                                    const std::string& foto) override;
  // Guarda el intercambio de este mensaje (llamadas a herramientas y sus resultados) antes
  // de cada herramienta y después de la última de cada vuelta, y retoma desde ahí: lo ya
  // hecho no se repite, y una herramienta que empezó sin terminar se le cuenta al modelo
  // como incierta (kPasoIncierto) en vez de correrla otra vez.
  comun::Res<std::string> Reanudar(const comun::Ctx& ctx, const Quien& quien, const std::string& texto,
                                   const std::string& foto, Avance& avance) override;
  void Olvidar(const std::string& personaID) override;

  // Copia del hilo guardado de un miembro (para /olvida y las pruebas).
  Mensajes Historial(const std::string& personaID) const;

  std::string Modelo = "claude-sonnet-5";
  // El hilo se recorta a saltos: al pasar de `MaxTurnos` vuelve a unos `MinTurnos`. Así
  // mensajes seguidos comparten el comienzo del hilo y la caché lo sirve muchas veces.
  int MaxTurnos = 30;
  int MinTurnos = 14;
  // Lo que se manda del hilo cuando vuelve frío (se escribe entero otra vez en la caché):
  // al menos estos mensajes, desde un mensaje de la persona.
  int MinFrio = 14;
  // Una vuelta que solo escribió y salió bien se contesta con sus recibos (recibos.h), sin
  // otra llamada al modelo. En false siempre hay segunda llamada (para medir el antes).
  bool UnaVuelta = true;
  std::shared_ptr<const uso::Contador> Contador;  // puede faltar
  int MaxVueltas = 8;

 private:
  void anotar(const comun::Ctx& ctx, const std::string& hogarID, const anthropic::Uso& u) const;
  void recordar(const std::string& personaID, const Mensajes& ms);
  // Si la caché del servicio ya olvidó el hilo de este miembro (su última llamada terminó
  // hace más de kVidaCache, o no hubo ninguna desde que arrancó el proceso).
  bool hiloFrio(const std::string& personaID, absl::Time ahora) const;
  void llamado(const std::string& personaID);
  comun::Res<std::string> conversar(const comun::Ctx& ctx, const Quien& quien, const std::string& texto,
                                    const std::string& foto, Avance* avance);

  anthropic::Cliente cli_;
  std::shared_ptr<const tools::Capa> capa_;
  mutable std::mutex mu_;
  // Cada hilo guardado es un solo texto (el JSON de sus mensajes), en memoria duradera: hechos
  // de cientos de bloques chicos en el montón común, los hilos de una ráfaga quedaban
  // intercalados con lo pasajero y dejaban páginas con pocos bytes vivos.
  std::pmr::unsynchronized_pool_resource reserva_{comun::OpcionesDuraderas()};
  std::pmr::unordered_map<std::pmr::string, std::pmr::string, comun::HashTexto, comun::IgualTexto> historial_{
      &reserva_};
  // Cuándo terminó la última llamada al modelo de cada miembro (bajo `mu_`).
  std::unordered_map<std::string, absl::Time> ultimaLlamada_;
};

std::shared_ptr<Cerebro> Nuevo(std::shared_ptr<const tools::Capa> capa, std::string clave,
                               anthropic::Opciones op = {});

// Las imágenes y los PDF de un hilo cambiados por su marca de texto: una foto o un PDF viaja
// solo en la llamada que lo recibió.
Mensajes sinImagenes(const Mensajes& ms);

// El hilo a guardar: si pasa de `max` mensajes vuelve a al menos `min`, empezando por un
// mensaje "user" sin resultados de herramientas (el más cercano hacia atrás desde `min`).
// Con `min` >= `max` el corte es de uno en uno: a lo sumo `max`, buscando hacia adelante.
Mensajes recortar(Mensajes ms, int max, int min);
Mensajes recortar(Mensajes ms, int max);
// El hilo vuelto a al menos sus últimos `min` mensajes, empezando por un mensaje "user" sin
// resultados de herramientas (el más cercano hacia atrás); sin tocar si no pasa de `min`.
Mensajes alMenos(Mensajes ms, int min);

// La guía para montar el presupuesto, paso a paso: viaja en el resultado de las herramientas
// de dinero cuando hace falta (sin presupuesto, o al montarlo), no en las instrucciones de
// cada llamada.
inline constexpr const char* kGuiaPresupuesto =
    "Móntalo con la persona, una pregunta a la vez, guardando cada respuesta apenas llega, y sáltate lo que ya "
    "dijo: 1) si cobra mensual o quincenal; 2) cuánto le entra cada vez que cobra, no al mes (en otra moneda basta "
    "el monto y la moneda: la tasa se busca sola; pásala solo si la da); 3) los gastos fijos uno por uno: qué, "
    "cuánto y qué día (vacío si se va gastando por el mes), hasta que diga que no hay más; 4) cuánto por período "
    "para gastos variables; 5) cuánto aparta por período para imprevistos (médico, medicinas, cosas de los niños); "
    "6) cuánto ahorra por período; 7) sus tarjetas de crédito, una por una: nombre, día de corte y día de pago (si "
    "no tiene, sáltalo). Si lo asignado pasa de lo que entra, la herramienta lo dice: repítelo claro. Al final "
    "enséñale cómo quedó y cómo se apunta un gasto en una línea: «700, ropa, con la Qik».";
// El resultado de una herramienta con la guía de su tarea, si la lleva: el de
// definir_presupuesto siempre, y el que dice que aún no hay presupuesto.
std::string conGuia(const std::string& herramienta, std::string resultado);

// Lo que el servicio guarda un prefijo en su caché desde la última vez que lo escribió o lo
// leyó. Pasado esto, el hilo de un miembro se le manda como escritura nueva, entero.
inline constexpr absl::Duration kVidaCache = absl::Minutes(5);

// Un resultado de herramienta guardado de más de este tamaño se acorta (ver acortar).
inline constexpr size_t kMaxResultadoGuardado = 1024;
// La nota que acompaña a un resultado acortado.
inline constexpr const char* kNotaAcortado =
    "resultado acortado al guardarlo en el hilo; si necesitas el detalle, vuelve a llamar la herramienta";
// Los resultados de herramientas de más de kMaxResultadoGuardado cambiados por su `mensaje`,
// los ids que nombraban y la nota: en el hilo guardado pesan poco y el modelo sabe que puede
// volver a pedirlos.
Mensajes acortarResultados(const Mensajes& ms);
// Si el mensaje trae algún resultado de herramienta que se acortaría al guardarlo.
bool resultadoLargo(const anthropic::Mensaje& m);
std::string acortar(const std::string& resultado);

// La línea del momento y de quién habla, que va al comienzo del mensaje nuevo.
std::string lineaDeContexto(absl::Time ahora, const Quien& quien);

// El texto de una respuesta, o "Listo." si no trae.
std::string textoDe(const anthropic::Respuesta& r);

// Lo ya hecho de un mensaje: los mensajes completos de su intercambio (después del del
// miembro) y, si una vuelta de herramientas quedó a medias, sus resultados hasta ahí y la
// herramienta que estaba corriendo.
struct Hecho {
  Mensajes mensajes;
  std::optional<Mensajes::value_type> resultados;  // "user" con los resultados de la vuelta a medias
  std::string en_curso;                             // id del tool_use empezado; "" si ninguno
};
comun::Res<std::string> EscribirHecho(const Hecho& h);
comun::Res<Hecho> LeerHecho(const std::string& texto);

// "image/jpeg", "image/png", "image/webp" o "" según los primeros bytes.
std::string tipoDeFoto(const std::string& foto);
// Si los bytes son un PDF: van al modelo como documento, no como foto.
bool esPDF(const std::string& datos);

}  // namespace tuk::cerebro
