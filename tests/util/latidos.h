// Sumidero de latidos (TUK_LATIDO): cuenta los GET que llegan a /latido, una pasada buena
// del recordador cada uno.
#pragma once

#include <httplib.h>

#include <atomic>
#include <string>

#include "util/servidor.h"

namespace tuk::prueba {

class Latidos {
 public:
  Latidos() {
    srv_.S().Get("/latido", [this](const httplib::Request&, httplib::Response& res) {
      ++llegados_;
      res.set_content("ok", "text/plain");
    });
  }
  std::string Base() const { return srv_.Base(); }
  std::string URL() const { return srv_.URL("/latido"); }
  int Llegados() const { return llegados_; }

 private:
  std::atomic<int> llegados_{0};
  ServidorLocal srv_;
};

}  // namespace tuk::prueba
