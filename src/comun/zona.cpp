#include "comun/zona.h"

#include <string>

namespace tuk::comun {

namespace {

bool pareceRuta(std::string_view n) {
  return n.empty() || n.front() == '/' || n.front() == '\\' || n.find("..") != std::string_view::npos ||
         n.find('\0') != std::string_view::npos;
}

}  // namespace

bool ZonaValida(std::string_view nombre) {
  if (pareceRuta(nombre)) return false;
  absl::TimeZone tz;
  return absl::LoadTimeZone(std::string(nombre), &tz);
}

absl::TimeZone CargarZona(std::string_view nombre) {
  absl::TimeZone tz;
  if (pareceRuta(nombre) || !absl::LoadTimeZone(std::string(nombre), &tz)) return absl::UTCTimeZone();
  return tz;
}

}  // namespace tuk::comun
