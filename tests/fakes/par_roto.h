// Par externo roto: un servidor TCP crudo en 127.0.0.1 que se pone delante de un par falso
// sano (Telegram, el modelo, las tasas, el latido) y según el modo rechaza conexiones, se
// cuelga, contesta 500, contesta basura o entrega la respuesta del par sano a un byte por
// segundo. En modo Sano reenvía cada petición tal cual. Una petición por conexión.
#pragma once

#include <atomic>
#include <condition_variable>
#include <list>
#include <map>
#include <mutex>
#include <string>
#include <thread>

namespace tuk::fakes {

class ParRoto {
 public:
  enum class Modo { Sano, Rechazar, Colgar, Error500, Basura, Lento };

  // `destino`: la base del par sano ("http://127.0.0.1:<puerto>").
  ParRoto(const std::string& destino, Modo modo = Modo::Sano);
  ~ParRoto();
  ParRoto(const ParRoto&) = delete;
  ParRoto& operator=(const ParRoto&) = delete;

  // La base que se le da a tuk en lugar de la del par sano.
  std::string Base() const { return "http://127.0.0.1:" + std::to_string(puerto_); }

  // Las conexiones nuevas siguen el modo nuevo; las colgadas o lentas se cierran.
  void Poner(Modo m);
  // Conexiones atendidas en ese modo (en Rechazar no hay ninguna).
  int Atendidas(Modo m) const;

 private:
  void escuchar();
  void cerrarEscucha();
  void aceptar();
  void atender(int fd, Modo modo, unsigned generacion);
  // Mientras el modo con el que se aceptó la conexión siga vigente y no se pare.
  bool vigente(unsigned generacion) const;

  int puerto_destino_ = 0;
  int puerto_ = 0;
  int escucha_ = -1;
  bool escuchando_ = false;  // si no, escucha_ solo retiene el puerto
  int despertar_[2] = {-1, -1};
  mutable std::mutex mu_;
  std::condition_variable cv_;
  Modo modo_;
  unsigned generacion_ = 0;
  std::atomic<bool> parar_{false};
  std::map<Modo, int> atendidas_;
  std::list<std::thread> hilos_;
  std::thread aceptador_;
};

// Nombre del modo para los nombres de los casos de prueba.
const char* NombreModo(ParRoto::Modo m);

}  // namespace tuk::fakes
