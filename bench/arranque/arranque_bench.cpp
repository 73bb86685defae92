// Arranque hasta el fin de las migraciones sobre una base al día, contra la línea base
// de abrir la misma base con el cliente sqlite3 y hacer "select 1" en la misma corrida.
#include <benchmark/benchmark.h>
#include <fcntl.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <filesystem>
#include <string>
#include <vector>

namespace {

std::string g_dir;

std::string dirTemporal() {
  if (g_dir.empty()) {
    std::string p = (std::filesystem::temp_directory_path() / "tuk_bench_arranque_XXXXXX").string();
    g_dir = ::mkdtemp(p.data());
  }
  return g_dir;
}

int correr(const std::vector<std::string>& args) {
  // argv se arma antes del fork: en el hijo solo van llamadas al sistema.
  std::vector<char*> v;
  for (auto& a : args) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  pid_t pid = ::fork();
  if (pid == 0) {
    int nul = ::open("/dev/null", O_WRONLY);
    ::dup2(nul, 1);
    ::dup2(nul, 2);
    ::execvp(v[0], v.data());
    ::_exit(127);
  }
  int st = 0;
  ::waitpid(pid, &st, 0);
  return WIFEXITED(st) ? WEXITSTATUS(st) : -1;
}

std::string baseAlDia() {
  std::string db = dirTemporal() + "/al_dia.db";
  if (!std::filesystem::exists(db)) correr({TUK_BIN_RUTA, "-migrate-only", "-db", db});
  return db;
}

void BM_SqliteSelect1(benchmark::State& st) {
  std::string db = baseAlDia();
  for (auto _ : st) {
    if (correr({"sqlite3", db, "select 1"}) != 0) st.SkipWithError("sqlite3 falló");
  }
}
BENCHMARK(BM_SqliteSelect1)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

void BM_TukMigrarAlDia(benchmark::State& st) {
  std::string db = baseAlDia();
  for (auto _ : st) {
    if (correr({TUK_BIN_RUTA, "-migrate-only", "-db", db}) != 0) st.SkipWithError("tuk falló");
  }
}
BENCHMARK(BM_TukMigrarAlDia)->Unit(benchmark::kMillisecond)->UseRealTime()->MinTime(2.0);

}  // namespace

int main(int argc, char** argv) {
  benchmark::Initialize(&argc, argv);
  benchmark::RunSpecifiedBenchmarks();
  benchmark::Shutdown();
  std::filesystem::remove_all(dirTemporal());
  return 0;
}
