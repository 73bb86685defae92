// Lo que cuesta un mes de una casa: el tráfico sembrado de una familia (4 miembros, unos 21
// mensajes al día entre las 07:00 y las 22:30, en ráfagas cortas; 46 % sin herramienta,
// 51 % con una vuelta, 3 % con dos; una foto al día; crear con fecha llama al resolutor)
// pasa por el ejecutable real (`tuk -bot`) contra el Telegram falso y un modelo falso que
// aplica las reglas de caché del servicio (vida de 5 minutos renovada en cada lectura,
// largo mínimo por modelo, un token cada 3,5 bytes) sobre un reloj simulado: antes de cada
// mensaje se le dice al modelo falso el instante simulado de ese mensaje (FijarAhora), y tuk
// lo vive con libfaketime (un archivo con el desfase, releído en cada consulta del reloj de
// pared; el monótono queda real), así la línea del momento, el libro y /gasto van en el mes
// simulado: noviembre de 2026.
//
// Imprime llamadas por mensaje, tokens por clase, los dólares del mes según el propio libro
// del ejecutable (uso_modelo, con los precios de uso::precioDe) y el reparto del gasto.
//
// Uso: bench_costo
//      TUK_BENCH_B: el ejecutable medido (el de esta compilación si falta).
//      TUK_BENCH_A: otro ejecutable (p. ej. el de antes de un cambio), medido con la misma
//                   semilla antes que B.
//      TUK_BENCH_SEMILLA (7), TUK_BENCH_DIAS (30).
//      TUK_BENCH_TRAFICO: "sembrado", "rafagas" o "ambos" (si falta): cuál mes medir (ver mes()).
//      TUK_MODELO / TUK_MODELO_FECHAS pasan tal cual a tuk (el precio sale del modelo anotado),
//      y también TUK_SEGUNDA_VUELTA y TUK_HILO_FRIO (para medir el antes o otro corte del hilo frío).
//      TUK_BENCH_FAKETIME: la biblioteca de libfaketime (la de Debian si falta).
#include <signal.h>
#include <sqlite3.h>

#include <absl/time/clock.h>
#include <absl/time/time.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <memory>
#include <mutex>
#include <random>
#include <string>
#include <thread>
#include <vector>

#include "apoyo/base.h"
#include "apoyo/entorno.h"
#include "fakes/messages_falso.h"
#include "fakes/telegram_falso.h"
#include "util/proceso.h"
#include "util/reloj_falso.h"
#include "util/temporal.h"
#include "uso/uso.h"

namespace {

using namespace std::chrono_literals;
using namespace tuk;
using tuk::bench::BaseSembrada;
using Json = nlohmann::json;
using JsonO = fakes::JsonOrdenado;

constexpr double kBytesPorToken = 3.5;
constexpr int64_t kPrimerMiembro = 810001;
const char* kNombres[] = {"Ana", "Beto", "Carla", "Dario"};

using tuk::bench::entorno;

// Una herramienta que pide el modelo falso.
struct Pedido {
  std::string nombre;
  JsonO entrada;
};

struct Mensaje {
  int n = 0;
  int miembro = 0;
  std::chrono::system_clock::time_point cuando;
  std::string texto;
  bool foto = false;
  std::vector<Pedido> pedidos;
};

const char* kFrases[] = {
    "oye, ¿qué tenemos pendiente esta semana?",
    "apúntame que hay que llevar el carro al taller",
    "¿ya compramos el detergente o falta?",
    "la cita de la pediatra es el jueves que viene a las 3",
    "ponme en la lista leche, pan y huevos",
    "¿quién quedó de buscar a los niños hoy?",
    "ya pagué la luz, márcalo hecho",
    "mañana tengo reunión en el colegio a las 8",
    "gracias!",
    "¿me recuerdas lo del seguro?",
};
const char* kCuandos[] = {"el jueves que viene a las 3", "el martes en la mañana", "en dos semanas",
                          "el 15 a las 10", "el sábado a las 11"};

// Los dos tráficos del mes. "sembrado": ráfagas de 1 a 6 mensajes de un miembro a la vez,
// a cualquier hora entre las 07:00 y las 22:30, unos 21 al día. "rafagas": diez ráfagas al
// día repartidas por las horas despiertas (una cada hora y media desde las 07:00, ±20 min),
// de un miembro cada una y de 1 + Poisson(1) mensajes, unos 20 al día: casi cada ráfaga es una
// vuelta de la casa tras más de cinco minutos callada.
enum class Trafico { Sembrado, Rafagas };

std::vector<Mensaje> mes(std::mt19937& azar, int dias, std::chrono::system_clock::time_point inicio,
                         Trafico trafico) {
  std::vector<Mensaje> ms;
  std::uniform_real_distribution<double> u(0, 1);
  std::poisson_distribution<int> porDia(21);
  std::geometric_distribution<int> largo(0.35);
  std::lognormal_distribution<double> pausa(std::log(2.2), 0.8);  // minutos dentro de una ráfaga
  for (int d = 0; d < dias; ++d) {
    const int objetivo = porDia(azar);
    std::vector<Mensaje> hoy;
    if (trafico == Trafico::Rafagas) {
      std::poisson_distribution<int> extra(1.0);
      for (int r = 0; r < 10; ++r) {
        double minuto = 7 * 60 + r * 90 + (u(azar) - 0.5) * 40;
        int miembro = static_cast<int>(u(azar) * 4);
        int k = 1 + extra(azar);
        for (int i = 0; i < k; ++i) {
          Mensaje m;
          m.miembro = miembro;
          m.cuando = inicio + std::chrono::hours(24 * d) +
                     std::chrono::seconds(static_cast<int64_t>(std::min(minuto, 23.5 * 60) * 60));
          hoy.push_back(m);
          minuto += pausa(azar);
        }
      }
    }
    while (trafico == Trafico::Sembrado && static_cast<int>(hoy.size()) < objetivo) {
      double minuto = 7 * 60 + u(azar) * (15.5 * 60);
      int miembro = static_cast<int>(u(azar) * 4);
      int k = std::min(1 + largo(azar), 6);
      for (int i = 0; i < k && static_cast<int>(hoy.size()) < objetivo; ++i) {
        Mensaje m;
        m.miembro = miembro;
        m.cuando = inicio + std::chrono::hours(24 * d) +
                   std::chrono::seconds(static_cast<int64_t>(std::min(minuto, 22.5 * 60) * 60));
        hoy.push_back(m);
        minuto += pausa(azar);
      }
    }
    std::sort(hoy.begin(), hoy.end(), [](const Mensaje& a, const Mensaje& b) { return a.cuando < b.cuando; });
    const size_t conFoto = static_cast<size_t>(u(azar) * static_cast<double>(hoy.size()));
    for (size_t i = 0; i < hoy.size(); ++i) {
      Mensaje& m = hoy[i];
      m.texto = kFrases[static_cast<size_t>(u(azar) * std::size(kFrases))];
      if (i == conFoto) {
        m.foto = true;  // el modelo lee y propone, sin herramientas
        continue;
      }
      double r = u(azar);
      auto pedido = [&]() -> Pedido {
        double t = u(azar);
        if (t < 0.33) {
          return {"crear_item",
                  {{"titulo", "cita " + std::to_string(d) + "-" + std::to_string(i)},
                   {"tipo", "evento"},
                   {"cuando_texto", kCuandos[static_cast<size_t>(u(azar) * std::size(kCuandos))]}}};
        }
        if (t < 0.63) return {"buscar_items", JsonO::object()};
        if (t < 0.73) return {"buscar_items", {{"lista", "compras"}}};
        if (t < 0.88) {
          return {"crear_item",
                  {{"titulo", "comprar cosa " + std::to_string(d) + "-" + std::to_string(i)},
                   {"tipo", "tarea"},
                   {"lista", "compras"}}};
        }
        return {"contexto_hogar", JsonO::object()};
      };
      if (r < 0.46) continue;
      if (r < 0.97) {
        m.pedidos.push_back(pedido());
      } else {
        m.pedidos.push_back({"buscar_items", JsonO::object()});
        m.pedidos.push_back(pedido());
      }
    }
    for (auto& m : hoy) ms.push_back(std::move(m));
  }
  for (size_t i = 0; i < ms.size(); ++i) {
    ms[i].n = static_cast<int>(i);
    ms[i].texto += " (#" + std::to_string(i) + ")";
    // Lo que se crea lleva la marca del mensaje: si los recibos son la respuesta, ahí se ve.
    for (auto& p : ms[i].pedidos)
      if (p.nombre == "crear_item") p.entrada["titulo"] = p.entrada["titulo"].get<std::string>() + " (@" + std::to_string(i) + ")";
  }
  return ms;
}

// Una casa con historia: 120 ítems, dos tercios ya hechos.
bool sembrar(const std::string& bin, const prueba::CarpetaTemporal& dir) {
  // Zona UTC: /gasto cuenta el mes en UTC, y así el mes de la casa es el mismo.
  std::string sql = "INSERT INTO hogar (id, nombre, zona, creado_en) VALUES ('h', 'Casa', 'UTC', "
                    "'2026-01-01T00:00:00Z');";
  for (int i = 0; i < 4; ++i) {
    sql += "INSERT INTO persona (id, hogar_id, nombre, rol, telegram_id) VALUES ('p" + std::to_string(i) + "', 'h', '" +
           kNombres[i] + "', 'adulto', '" + std::to_string(kPrimerMiembro + i) + "');";
  }
  for (int i = 0; i < 120; ++i) {
    const bool hecho = i % 3 != 0;
    const bool compra = i % 4 == 0;
    char item[1024];
    std::snprintf(item, sizeof item,
                  "INSERT INTO item (id, hogar_id, titulo, tipo, inicio, todo_el_dia, lista, asignado_a, "
                  "completado_en, creado_por, origen, creado_en) VALUES ('0190b000-0000-7000-8000-%012d', 'h', "
                  "'%s %d', '%s', %s, 0, %s, %s, %s, 'p%d', 'telegram', '2026-06-01T12:00:00Z');",
                  i, compra ? "comprar artículo de la casa número" : "cita o diligencia de la familia número", i,
                  compra ? "tarea" : "evento", compra ? "NULL" : "'2026-11-20T14:00:00Z'",
                  compra ? "'compras'" : "NULL", i % 2 ? "'p1'" : "NULL",
                  hecho ? "'2026-11-21T10:00:00Z'" : "NULL", i % 4);
    sql += item;
  }
  return BaseSembrada(bin, dir, sql);
}

// El número del mensaje que se atiende (el último texto de la persona con su marca) y
// cuántas llamadas de ese mensaje van antes de esta.
std::pair<int, int> turnoDe(const Json& j) {
  const Json& ms = j["messages"];
  int vueltas = 0;
  for (size_t i = ms.size(); i-- > 0;) {
    if (ms[i]["role"] == "assistant") {
      ++vueltas;
      continue;
    }
    for (const auto& b : ms[i]["content"]) {
      std::string t = b.value("text", "");
      if (auto p = t.rfind("(#"); p != std::string::npos) return {std::atoi(t.c_str() + p + 2), vueltas};
    }
  }
  return {-1, vueltas};
}

// El modelo falso: sigue el plan de cada mensaje (lo reconoce por su número en el texto).
void modelo(fakes::MensajesFalso& msj, const std::map<int, Mensaje>& plan) {
  msj.ContestarCon([&plan](const fakes::Recibida& r) {
    const Json& j = r.json;
    auto salida = [](const std::string& s) {
      fakes::Tokens t;
      t.salida = static_cast<int64_t>(std::llround(static_cast<double>(s.size()) / kBytesPorToken));
      return t;
    };
    if (!j.contains("tools")) {
      std::string s = R"({"inicio": "2027-01-07T15:00:00-04:00", "todo_el_dia": false})";
      return fakes::ConTexto(s, salida(s));
    }
    auto [n, vueltas] = turnoDe(j);
    auto it = plan.find(n);
    if (it != plan.end() && vueltas < static_cast<int>(it->second.pedidos.size())) {
      const Pedido& p = it->second.pedidos[static_cast<size_t>(vueltas)];
      std::string id = "toolu_" + std::to_string(n) + "_" + std::to_string(vueltas);
      return fakes::ConBloques({fakes::BloqueTexto("Déjame ver."), fakes::BloqueUso(id, p.nombre, p.entrada)},
                               "tool_use", salida(p.entrada.dump() + id + p.nombre + "Déjame ver."));
    }
    std::string s = "Listo, ya lo tengo. Si quieres que te lo recuerde a alguien más, me dices y lo paso. (@" +
                    std::to_string(n) + ")";
    return fakes::ConTexto(s, salida(s));
  });
}

struct Resultado {
  bool ok = false;
  int mensajes = 0;
  int conversar = 0, resolver = 0;
  int unaLlamada = 0;  // mensajes contestados con una sola llamada de conversación
  // Tokens (estimados por el falso) de las llamadas de conversación.
  double fijoEscrito = 0, fijoLeido = 0, fijoEntrada = 0;
  double histEscrito = 0, histLeido = 0, histEntrada = 0;
  double nuevo = 0, nuevoDolares = 0;
  double salida = 0;
  double resolverDolares = 0;
  double precioEntrada = 0, precioSalida = 0;
  // Herramientas + instrucciones de la última llamada de conversación, y el largo mínimo que
  // el modelo guarda en caché: por debajo, el fijo no se guarda solo y cada hilo frío lo
  // vuelve a escribir.
  double fijo = 0;
  int64_t minimo = 0;
  // Del libro del ejecutable.
  std::map<std::string, std::pair<int64_t, double>> libro;  // propósito -> llamadas, dólares
  int64_t libroEntrada = 0, libroEscrito = 0, libroLeido = 0, libroSalida = 0;
  std::string gasto;
};

Resultado correr(const std::string& bin, unsigned semilla, int dias, Trafico trafico) {
  Resultado res;
  prueba::CarpetaTemporal dir;
  if (!sembrar(bin, dir)) return res;
  std::mt19937 azar(semilla);
  // El mes simulado: noviembre de 2026.
  auto inicio = std::chrono::system_clock::from_time_t(1793491200);  // 2026-11-01T00:00:00Z
  std::vector<Mensaje> ms = mes(azar, dias, inicio, trafico);
  std::map<int, Mensaje> plan;
  for (const auto& m : ms) plan[m.n] = m;

  fakes::TelegramFalso tg;
  fakes::MensajesFalso msj("clave-bench");
  fakes::ReglasCache reglas;
  reglas.bytes_por_token = kBytesPorToken;
  // Largos mínimos documentados: 1024 tokens para Sonnet y Opus, 4096 para Haiku 4.5.
  reglas.minimo = {{"claude-sonnet-5", 1024}, {"claude-opus-5", 1024}, {"claude-haiku-4-5", 4096}};
  msj.AplicarReglas(reglas);
  msj.UsoEnBytes(true);
  modelo(msj, plan);
  std::string foto = std::string("\x89PNG\r\n\x1a\n", 8);
  std::mt19937 bytes(semilla);
  while (foto.size() < 5000) foto.push_back(static_cast<char>('a' + bytes() % 26));
  tg.PonerArchivo("foto", "photos/foto.png", foto);

  std::map<std::string, std::string> env = {{"TUK_TELEGRAM_TOKEN", tg.Token()},
                                            {"TUK_CODIGO_ALTA", "codigo-bench"},
                                            {"TUK_TELEGRAM_URL", tg.Base()},
                                            {"TUK_PAUSA_RECIBIR", "10ms"},
                                            {"ANTHROPIC_API_KEY", "clave-bench"},
                                            {"ANTHROPIC_BASE_URL", msj.Base()},
                                            {"TUK_RITMO_TELEGRAM", "1000,0s,1000"},
                                            {"TUK_LATIDO", "http://127.0.0.1:1/latido"}};
  for (const char* k : {"TUK_MODELO", "TUK_MODELO_FECHAS", "TUK_SEGUNDA_VUELTA", "TUK_HILO_FRIO"})
    if (const char* v = std::getenv(k)) env[k] = v;
  // El reloj de tuk: el de verdad más el desfase del archivo.
  const std::string reloj = dir.Archivo("reloj");
  auto fijarReloj = [&](std::chrono::system_clock::time_point t) {
    auto desfase = std::chrono::duration_cast<std::chrono::seconds>(t - std::chrono::system_clock::now()).count();
    std::string tmp = reloj + ".tmp";
    if (FILE* f = std::fopen(tmp.c_str(), "w")) {
      std::fprintf(f, "%+llds\n", static_cast<long long>(desfase));
      std::fclose(f);
      std::rename(tmp.c_str(), reloj.c_str());
    }
  };
  fijarReloj(inicio);
  prueba::ConRelojDe(env, reloj,
                     entorno("TUK_BENCH_FAKETIME", "/usr/lib/x86_64-linux-gnu/faketime/libfaketimeMT.so.1"));
  // Las opciones de ASan de quien corre el benchmark siguen valiendo, con la biblioteca
  // precargada delante de la de ASan.
  env["ASAN_OPTIONS"] = entorno("ASAN_OPTIONS", "") + ":verify_asan_link_order=0";
  prueba::Proceso tuk({bin, "-bot", "-db", dir.Archivo("tuk.db")}, env, dir.Ruta().string(), dir.Archivo("tuk.log"));
  if (!tuk.EsperarTexto("bot escuchando (Ctrl-C para parar)", 60s)) {
    std::fprintf(stderr, "tuk no arrancó:\n%s\n", tuk.Salida().c_str());
    return res;
  }
  size_t visto = 0;
  auto esperar = [&](const std::string& marca) {
    auto fin = std::chrono::steady_clock::now() + 60s;
    while (std::chrono::steady_clock::now() < fin) {
      auto e = tg.Enviados();
      for (; visto < e.size(); ++visto)
        if (e[visto].texto.find(marca) != std::string::npos) return true;
      tg.EsperarEnviados(e.size() + 1, 1s);
    }
    return false;
  };
  for (const auto& m : ms) {
    msj.FijarAhora(m.cuando);
    fijarReloj(m.cuando);
    const int64_t id = kPrimerMiembro + m.miembro;
    if (m.foto) {
      tg.EncolarFoto(id, id, kNombres[m.miembro], {{"foto", 800}}, m.texto);
    } else {
      tg.EncolarTexto(id, id, kNombres[m.miembro], m.texto);
    }
    if (!esperar("(@" + std::to_string(m.n) + ")")) {
      std::fprintf(stderr, "sin respuesta al mensaje %d:\n%s\n", m.n, tuk.Salida().c_str());
      return res;
    }
  }
  res.mensajes = static_cast<int>(ms.size());
  const int64_t yo = kPrimerMiembro;
  // /gasto al final del último día simulado: cuenta el mes entero.
  fijarReloj(inicio + std::chrono::hours(24 * dias - 1));
  tg.EncolarTexto(yo, yo, kNombres[0], "/gasto");
  if (esperar("Este mes")) res.gasto = tg.Enviados()[visto].texto;
  tuk.Senal(SIGTERM);
  if (tuk.Esperar(60s) != 0) std::fprintf(stderr, "tuk no paró limpio:\n%s\n", tuk.Salida().c_str());

  // Los precios del mes simulado.
  const auto ahora = absl::FromChrono(inicio);
  std::map<int, int> porMensaje;
  for (const auto& r : msj.Recibidas()) {
    if (!r.problema.empty()) {
      std::fprintf(stderr, "petición rechazada por el falso: %s\n", r.problema.c_str());
      return res;
    }
    uso::Precio p = uso::precioDe(r.json.value("model", ""), ahora);
    if (!r.json.contains("tools")) {
      ++res.resolver;
      res.resolverDolares += (static_cast<double>(r.cuenta.entrada) * p.Entrada +
                              static_cast<double>(r.cuenta.cache_escrito) * p.Entrada * 1.25 +
                              static_cast<double>(r.cuenta.cache_leido) * p.Entrada * 0.1) /
                             1e6;
      continue;
    }
    ++res.conversar;
    ++porMensaje[turnoDe(r.json).first];
    res.precioEntrada = p.Entrada;
    res.precioSalida = p.Salida;
    // Cada parte del prefijo (fijo, hilo, turno nuevo) según lo que fue de ella: leído de la
    // caché (el comienzo), escrito (lo que sigue) o entrada sin caché (el resto).
    fakes::Bordes b = fakes::BordesDe(r.json);
    auto tok = [](int64_t x) { return static_cast<double>(x) / kBytesPorToken; };
    const double F = tok(b.fijo), H = tok(b.historial), T = tok(b.total);
    res.fijo = F;
    auto mm = reglas.minimo.find(r.json.value("model", ""));
    res.minimo = mm != reglas.minimo.end() ? mm->second : reglas.minimo_otro;
    const double L = static_cast<double>(r.cuenta.cache_leido), W = static_cast<double>(r.cuenta.cache_escrito);
    auto tramo = [](double a, double b2, double x, double y) { return std::max(0.0, std::min(b2, y) - std::max(a, x)); };
    res.fijoLeido += tramo(0, F, 0, L);
    res.fijoEscrito += tramo(0, F, L, L + W);
    res.fijoEntrada += tramo(0, F, L + W, T);
    res.histLeido += tramo(F, H, 0, L);
    res.histEscrito += tramo(F, H, L, L + W);
    res.histEntrada += tramo(F, H, L + W, T);
    const double nl = tramo(H, T, 0, L), ne = tramo(H, T, L, L + W), ni = tramo(H, T, L + W, T);
    res.nuevo += nl + ne + ni;
    res.nuevoDolares += (ni + ne * 1.25 + nl * 0.1) * p.Entrada / 1e6;
  }
  // La salida de cada llamada la cuenta el libro; aquí solo la de conversación.
  sqlite3* h = nullptr;
  sqlite3_open_v2(dir.Archivo("tuk.db").c_str(), &h, SQLITE_OPEN_READONLY, nullptr);
  sqlite3_stmt* st = nullptr;
  sqlite3_prepare_v2(h,
                     "SELECT proposito, modelo, entrada, salida, cache_escrito, cache_leido, creado_en FROM "
                     "uso_modelo WHERE hogar_id = 'h'",
                     -1, &st, nullptr);
  while (sqlite3_step(st) == SQLITE_ROW) {
    std::string prop = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    std::string modelo = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
    int64_t e = sqlite3_column_int64(st, 2), s = sqlite3_column_int64(st, 3), w = sqlite3_column_int64(st, 4),
            l = sqlite3_column_int64(st, 5);
    absl::Time cuando = ahora;
    std::string err;
    absl::ParseTime(absl::RFC3339_full, reinterpret_cast<const char*>(sqlite3_column_text(st, 6)), &cuando, &err);
    uso::Precio p = uso::precioDe(modelo, cuando);
    double d = (static_cast<double>(e) * p.Entrada + static_cast<double>(w) * p.Entrada * 1.25 +
                static_cast<double>(l) * p.Entrada * 0.1 + static_cast<double>(s) * p.Salida) /
               1e6;
    auto& x = res.libro[prop];
    ++x.first;
    x.second += d;
    res.libroEntrada += e;
    res.libroEscrito += w;
    res.libroLeido += l;
    res.libroSalida += s;
    if (prop == "conversar") res.salida += static_cast<double>(s);
  }
  sqlite3_finalize(st);
  sqlite3_close(h);
  for (const auto& [n, c] : porMensaje) res.unaLlamada += n >= 0 && c == 1;
  res.ok = true;
  return res;
}

void informar(const char* nombre, const std::string& bin, const Resultado& r, int dias) {
  std::printf("== %s: %s\n", nombre, bin.c_str());
  if (!r.ok) {
    std::printf("   (la corrida falló)\n");
    return;
  }
  const double escala = 30.0 / dias;  // por mes de 30 días
  double total = 0;
  for (const auto& [p, x] : r.libro) total += x.second;
  std::printf("   mensajes %d; llamadas de conversación %d (%.2f por mensaje); resolutor %d (%.2f por mensaje)\n",
              r.mensajes, r.conversar, r.conversar / static_cast<double>(r.mensajes), r.resolver,
              r.resolver / static_cast<double>(r.mensajes));
  std::printf("   mensajes contestados con una sola llamada: %d (%.1f %%)\n", r.unaLlamada,
              100.0 * r.unaLlamada / static_cast<double>(r.mensajes));
  std::printf("   tokens (libro): entrada %lld, caché escrita %lld, caché leída %lld, salida %lld\n",
              static_cast<long long>(r.libroEntrada), static_cast<long long>(r.libroEscrito),
              static_cast<long long>(r.libroLeido), static_cast<long long>(r.libroSalida));
  for (const auto& [p, x] : r.libro)
    std::printf("   libro %-15s %5lld llamadas  $%.2f en la corrida\n", p.c_str(), static_cast<long long>(x.first), x.second);
  std::printf("   DÓLARES POR CASA Y MES (libro del ejecutable): $%.2f\n", total * escala);
  std::printf("   /gasto: %s\n", r.gasto.c_str());
  const double pe = r.precioEntrada / 1e6;
  struct Parte {
    const char* nombre;
    double dolares;
  } partes[] = {
      {"hilo escrito en la caché", r.histEscrito * pe * 1.25},
      {"herramientas + instrucciones escritas", r.fijoEscrito * pe * 1.25},
      {"prefijo leído de la caché (fijo + hilo)", (r.fijoLeido + r.histLeido) * pe * 0.1},
      {"hilo o fijo sin caché", (r.histEntrada + r.fijoEntrada) * pe},
      {"el turno nuevo y sus herramientas", r.nuevoDolares},
      {"salida de conversación", r.salida * r.precioSalida / 1e6},
      {"resolutor (entrada, según el falso)", r.resolverDolares},
  };
  double suma = 0;
  for (const auto& p : partes) suma += p.dolares;
  std::printf("   reparto (por mes; según el falso):\n");
  for (const auto& p : partes)
    std::printf("     %-42s $%6.2f  %5.1f %%\n", p.nombre, p.dolares * escala, suma > 0 ? 100 * p.dolares / suma : 0);
  const double hist = r.histLeido + r.histEscrito + r.histEntrada;
  std::printf("   hilo leído de la caché: %.1f %% de sus tokens de entrada\n", hist > 0 ? 100 * r.histLeido / hist : 0);
  std::printf("   herramientas + instrucciones: %.0f tokens; el modelo guarda desde %lld: %s\n", r.fijo,
              static_cast<long long>(r.minimo),
              r.fijo >= static_cast<double>(r.minimo) ? "se guardan solas y las comparte toda la casa"
                                                      : "NO se guardan solas; cada hilo frío las vuelve a escribir");
}

}  // namespace

int main() {
  const std::string b = entorno("TUK_BENCH_B", TUK_BIN_RUTA);
  const std::string a = entorno("TUK_BENCH_A", "");
  const unsigned semilla = static_cast<unsigned>(std::stoul(entorno("TUK_BENCH_SEMILLA", "7")));
  const int dias = std::max(1, std::stoi(entorno("TUK_BENCH_DIAS", "30")));
  const std::string cual = entorno("TUK_BENCH_TRAFICO", "ambos");
  bool ok = true;
  for (auto [nombre, t] : {std::pair{"sembrado", Trafico::Sembrado}, std::pair{"rafagas", Trafico::Rafagas}}) {
    if (cual != "ambos" && cual != nombre) continue;
    std::printf("tráfico %s, semilla %u, %d días\n", nombre, semilla, dias);
    if (!a.empty()) informar("A", a, correr(a, semilla, dias, t), dias);
    Resultado rb = correr(b, semilla, dias, t);
    informar("B", b, rb, dias);
    ok = ok && rb.ok;
  }
  return ok ? 0 : 1;
}
