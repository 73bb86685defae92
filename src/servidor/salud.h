// GET /salud: ¿la base contesta una lectura y los bucles siguen vivos? Sin token, para el
// monitor; por eso no dice nada más (ni cuentas, ni versiones, ni errores).
#pragma once

#include <httplib.h>

#include <memory>
#include <string>
#include <vector>

#include "comun/db.h"
#include "comun/pulso.h"

namespace tuk::servidor {

// Un bucle que debe dar señales: su nombre en el cuerpo y cuánto puede callar.
struct Vigilado {
  std::string nombre;
  const comun::Pulso* pulso = nullptr;
  absl::Duration tope;
};

struct Salud {
  int estado = 200;   // 200 si todo está bien, 503 si algo no
  std::string cuerpo;  // {"ok":...} y un booleano por vigilado
};

class Chequeo {
 public:
  // `desde`: cuándo empezó el proceso; un bucle que nunca marcó se mide desde ahí.
  Chequeo(std::shared_ptr<comun::Db> db, std::vector<Vigilado> vigilados, absl::Time desde = absl::Now())
      : db_(std::move(db)), vigilados_(std::move(vigilados)), desde_(desde) {}
  Salud Revisar(absl::Time ahora = absl::Now()) const;
  // Atiende GET y HEAD de /salud; devuelve si la petición era suya.
  bool Atender(const httplib::Request& req, httplib::Response& w) const;

 private:
  std::shared_ptr<comun::Db> db_;
  std::vector<Vigilado> vigilados_;
  absl::Time desde_;
};

}  // namespace tuk::servidor
