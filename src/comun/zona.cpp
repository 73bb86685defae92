/*
 * Loads IANA zones through Abseil, rejecting names that look like file paths, and turns a local
 * civil day into its first and last instants.
 */
#include "comun/zona.h"

#include <string>

namespace tuk::comun {

namespace {

// Empty, absolute with slash or backslash, containing ".." or a NUL byte: all treated as paths.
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

absl::Time InicioDelDia(absl::CivilDay dia, absl::TimeZone zona) {
  const auto ci = zona.At(absl::CivilSecond(dia));
  // A skipped midnight starts the day at the jump instant; a repeated one uses pre, the earlier of
  // the two.
  if (ci.kind == absl::TimeZone::TimeInfo::SKIPPED) return ci.trans;
  return ci.pre;
}

// One second before the next day's start, so consecutive days never overlap.
absl::Time FinDelDia(absl::CivilDay dia, absl::TimeZone zona) { return InicioDelDia(dia + 1, zona) - absl::Seconds(1); }

absl::CivilDay DiaLocal(absl::Time t, absl::TimeZone zona) { return absl::ToCivilDay(t, zona); }

}  // namespace tuk::comun
