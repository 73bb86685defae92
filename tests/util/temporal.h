// Utilidades de prueba: carpetas temporales que se borran solas.
#pragma once

#include <gtest/gtest.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <string>

namespace tuk::prueba {

class CarpetaTemporal {
 public:
  CarpetaTemporal() {
    // mkdtemp replaces the trailing XXXXXX in place, so the string's writable buffer is passed.
    std::string plantilla = (std::filesystem::temp_directory_path() / "tuk_prueba_XXXXXX").string();
    char* p = ::mkdtemp(plantilla.data());
    if (!p) throw std::runtime_error("mkdtemp");
    ruta_ = p;
  }
  ~CarpetaTemporal() {
    // The error_code overload keeps the destructor from throwing if removal fails.
    std::error_code ec;
    std::filesystem::remove_all(ruta_, ec);
  }
  const std::filesystem::path& Ruta() const { return ruta_; }
  std::string Archivo(const std::string& nombre) const { return (ruta_ / nombre).string(); }

 private:
  std::filesystem::path ruta_;
};

}  // namespace tuk::prueba
