// Repite el corpus de un objetivo sin fuzzer: cada archivo de las carpetas o archivos dados
// pasa una vez por el objetivo. Lo corre la suite normal, para que un fallo arreglado no vuelva.
#include <cstdint>
#include <cstdio>
#include <filesystem>
#include <fstream>
#include <iterator>
#include <string>
#include <vector>

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* datos, size_t n);

namespace {

int repetir(const std::filesystem::path& archivo) {
  std::ifstream f(archivo, std::ios::binary);
  if (!f) {
    std::fprintf(stderr, "no se pudo leer %s\n", archivo.c_str());
    return 1;
  }
  std::vector<char> datos((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  LLVMFuzzerTestOneInput(reinterpret_cast<const uint8_t*>(datos.data()), datos.size());
  return 0;
}

}  // namespace

int main(int argc, char** argv) {
  int fallas = 0, total = 0;
  for (int i = 1; i < argc; ++i) {
    std::filesystem::path p(argv[i]);
    if (std::filesystem::is_directory(p)) {
      for (const auto& e : std::filesystem::recursive_directory_iterator(p)) {
        if (!e.is_regular_file()) continue;
        fallas += repetir(e.path());
        ++total;
      }
    } else {
      fallas += repetir(p);
      ++total;
    }
  }
  // Un corpus vacío es un error de armado, no un éxito.
  if (total == 0) {
    std::fprintf(stderr, "corpus vacío\n");
    return 1;
  }
  std::printf("%d entradas repetidas\n", total);
  return fallas == 0 ? 0 : 1;
}
