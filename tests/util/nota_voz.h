// Notas de voz de verdad para las pruebas: la frase dicha por espeak-ng y codificada en
// OGG/Opus por opusenc (paquetes espeak-ng y opus-tools), como las que manda Telegram.
#pragma once

#include <sys/wait.h>
#include <unistd.h>

#include <filesystem>
#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "util/temporal.h"

namespace tuk::prueba {

namespace detalle {
// Corre el programa con sus argumentos, sin shell; true si salió con 0.
inline bool correr(std::vector<std::string> args) {
  pid_t pid = ::fork();
  if (pid < 0) return false;
  if (pid == 0) {
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    ::execvp(argv[0], argv.data());
    ::_exit(127);
  }
  int st = 0;
  if (::waitpid(pid, &st, 0) != pid) return false;
  return WIFEXITED(st) && WEXITSTATUS(st) == 0;
}
}  // namespace detalle

// Los bytes OGG/Opus de `frase` dicha en español; "" si no se pudo hacer.
inline std::string NotaDeVoz(const std::string& frase) {
  CarpetaTemporal dir;
  const std::string wav = dir.Archivo("nota.wav"), ogg = dir.Archivo("nota.ogg");
  if (!detalle::correr({"espeak-ng", "-v", "es", "-w", wav, frase})) return "";
  if (!detalle::correr({"opusenc", "--quiet", wav, ogg})) return "";
  std::ifstream f(ogg, std::ios::binary);
  std::stringstream ss;
  ss << f.rdbuf();
  return ss.str();
}

}  // namespace tuk::prueba
