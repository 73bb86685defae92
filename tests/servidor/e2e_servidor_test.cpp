// El modo servidor del ejecutable real, de punta a punta, con una base temporal.
#include <gtest/gtest.h>
#include <httplib.h>
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <unistd.h>

#include <fmt/format.h>

#include <atomic>
#include <mutex>
#include <nlohmann/json.hpp>
#include <set>
#include <thread>

#include "util/proceso.h"
#include "util/servidor.h"
#include "util/sql.h"
#include "util/temporal.h"

namespace tuk {
namespace {

using json = nlohmann::ordered_json;
using namespace std::chrono_literals;

// Token handed to every server the fixture starts as TUK_TOKEN;
// SigtermTerminaLimpioYSinSecretosEnElLog checks that it never shows up in the log.
constexpr const char* kToken = "tok-e2e-9f1c";
// Exact text the server answers when a person id is missing or belongs to another household;
// DuenosYPersonas compares it verbatim for several different mistakes.
constexpr const char* kNoEncuentro = "no encuentro esa persona; llama a contexto_hogar y usa el id que sale ahí";

// Opens its own connection for each call and runs the whole string with sqlite3_exec, so one call
// may hold several statements. It writes behind the running server's back, which is how tests
// plant odd rows or break the schema. An ASSERT failure here only returns from this helper, not
// from the calling test.
void sql(const std::string& db, const std::string& s) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db.c_str(), &h), SQLITE_OK);
  char* err = nullptr;
  int rc = sqlite3_exec(h, s.c_str(), nullptr, nullptr, &err);
  EXPECT_EQ(rc, SQLITE_OK) << (err ? err : "");
  sqlite3_free(err);
  sqlite3_close(h);
}

// Each test gets a fresh temporary folder, a migrated database with households h1 and h2, people
// ana and beto in h1 and zoe in h2, and a running server with an HTTP client already pointed at
// it.
class Servidor : public testing::Test {
 protected:
  void SetUp() override {
    db_ = dir_.Archivo("tuk.db");
    // The schema has to exist before the seed inserts, so the binary runs once in migrate-only
    // mode and must exit with 0 first.
    auto m = prueba::Correr({prueba::BinarioTuk(), "-migrate-only", "-db", db_}, {}, dir_.Ruta().string());
    ASSERT_EQ(m.estado, 0) << m.salida;
    sql(db_,
        "INSERT INTO hogar (id, nombre, creado_en) VALUES ('h1','Casa','2026-01-01T00:00:00Z'),"
        "('h2','Otra','2026-01-01T00:00:00Z');"
        "INSERT INTO persona (id, hogar_id, nombre, rol) VALUES ('ana','h1','Ana','adulto'),"
        "('beto','h1','Beto','menor'), ('zoe','h2','Zoe','adulto');");
    // Started only after seeding, so the server never sees the database without households and
    // people.
    Arrancar();
  }

  // Can be called again on the same database (the SIGKILL test restarts this way). Each call takes
  // a fresh port and a log file numbered by arranques_, so tuk.log.1 survives when tuk.log.2 is
  // written. It also replaces proc_ and cli_.
  void Arrancar() {
    puerto_ = prueba::PuertoCerrado();
    log_ = dir_.Archivo("tuk.log." + std::to_string(++arranques_));
    proc_ = std::make_unique<prueba::Proceso>(
        std::vector<std::string>{prueba::BinarioTuk(), "-db", db_},
        std::map<std::string, std::string>{{"TUK_TOKEN", kToken}, {"TUK_PUERTO", std::to_string(puerto_)}},
        dir_.Ruta().string(), log_);
    // The listening line is printed before requests are accepted reliably, so the loop below still
    // probes the socket.
    ASSERT_TRUE(proc_->EsperarTexto("escuchando en :" + std::to_string(puerto_), 20s)) << proc_->Salida();
    cli_ = std::make_unique<httplib::Client>("127.0.0.1", puerto_);
    cli_->set_read_timeout(30, 0);
    cli_->set_connection_timeout(5, 0);
    // Up to 500 tries 10 ms apart, about 5 s. Any response counts, even a 401, because only the
    // presence of a Result is checked, not its status.
    for (int i = 0; i < 500; ++i) {
      if (cli_->Get("/")) return;
      std::this_thread::sleep_for(10ms);
    }
    FAIL() << "el servidor no contesta";
  }

  // An empty auth means the correct Bearer token; anything else is sent verbatim as the
  // Authorization header.
  httplib::Result post(const std::string& ruta, const std::string& cuerpo, const std::string& auth = "") {
    httplib::Headers h{{"Authorization", auth.empty() ? std::string("Bearer ") + kToken : auth}};
    return cli_->Post(ruta.c_str(), h, cuerpo, "application/json");
  }
  // Besides the status, every tool reply must be JSON with a trailing newline. json::parse throws
  // on a body that does not parse, which fails the test.
  json tool(const std::string& nombre, const json& cuerpo, int estado = 200) {
    auto r = post("/tools/" + nombre, cuerpo.dump());
    EXPECT_TRUE(r) << nombre;
    if (!r) return json();
    EXPECT_EQ(r->status, estado) << nombre << ": " << r->body;
    EXPECT_EQ(r->get_header_value("Content-Type"), "application/json");
    EXPECT_TRUE(!r->body.empty() && r->body.back() == '\n');
    return json::parse(r->body);
  }

  // Declared first, so it is destroyed last, after proc_ and cli_.
  prueba::CarpetaTemporal dir_;
  std::string db_, log_;
  int puerto_ = 0, arranques_ = 0;
  std::unique_ptr<prueba::Proceso> proc_;
  std::unique_ptr<httplib::Client> cli_;
};

// Table of malformed or unauthorized requests, each with its expected status and exact body.
TEST_F(Servidor, TablaDeFallas) {
  struct Caso {
    const char* que;
    std::string metodo, ruta, cuerpo, auth;
    int estado;
    std::string cuerpo_esperado;
  } casos[] = {
      {"sin token", "POST", "/tools/buscar_items", R"({"hogar_id":"h1"})", "-", 401, R"({"ok":false,"mensaje":"no autorizado"})"},
      {"bearer en minúscula", "POST", "/tools/buscar_items", R"({"hogar_id":"h1"})", std::string("bearer ") + kToken, 401, R"({"ok":false,"mensaje":"no autorizado"})"},
      {"token sin Bearer", "POST", "/tools/buscar_items", R"({"hogar_id":"h1"})", kToken, 401, R"({"ok":false,"mensaje":"no autorizado"})"},
      {"dos espacios tras Bearer", "POST", "/tools/buscar_items", R"({"hogar_id":"h1"})", std::string("Bearer  ") + kToken, 401, R"({"ok":false,"mensaje":"no autorizado"})"},
      {"token con un byte de más", "POST", "/tools/buscar_items", R"({"hogar_id":"h1"})", std::string("Bearer ") + kToken + "x", 401, R"({"ok":false,"mensaje":"no autorizado"})"},
      {"ruta inexistente, token malo", "POST", "/nada", "{}", "Bearer x", 401, R"({"ok":false,"mensaje":"no autorizado"})"},
      {"ruta inexistente", "POST", "/nada", "{}", "", 404, ""},
      {"método equivocado", "GET", "/tools/buscar_items", "", "", 405, ""},
      {"arreglo", "POST", "/tools/buscar_items", "[1]", "", 400, R"({"ok":false,"mensaje":"JSON inválido"})"},
      {"cuerpo vacío", "POST", "/tools/buscar_items", "", "", 400, R"({"ok":false,"mensaje":"JSON inválido"})"},
      {"truncado", "POST", "/tools/crear_item", R"({"hogar_id":"h1","titulo":"Pa)", "", 400, R"({"ok":false,"mensaje":"JSON inválido"})"},
      {"UTF-8 inválido", "POST", "/tools/crear_item", "{\"hogar_id\":\"h1\",\"titulo\":\"\xc3\x28\"}", "", 400, R"({"ok":false,"mensaje":"JSON inválido"})"},
      {"anidado hondo", "POST", "/tools/buscar_items", std::string(5000, '[') + std::string(5000, ']'), "", 400, R"({"ok":false,"mensaje":"JSON inválido"})"},
      {"objeto vacío", "POST", "/tools/buscar_items", "{}", "", 400, R"({"ok":false,"mensaje":"falta hogar_id"})"},
      {"desde inválido", "POST", "/tools/buscar_items", R"({"hogar_id":"h1","desde":"ayer"})", "", 400, R"({"ok":false,"mensaje":"desde inválido: use formato RFC3339"})"},
      {"hasta inválido", "POST", "/tools/buscar_items", R"({"hogar_id":"h1","hasta":"2026-01-01"})", "", 400, R"({"ok":false,"mensaje":"hasta inválido: use formato RFC3339"})"},
  };
  // In auth, "-" means send no header at all and an empty string means the right token. The "ruta
  // inexistente, token malo" row expects 401, not 404, so the token is judged before the route.
  for (const auto& c : casos) {
    httplib::Headers h;
    if (c.auth != "-") h.emplace("Authorization", c.auth.empty() ? std::string("Bearer ") + kToken : c.auth);
    auto r = c.metodo == "GET" ? cli_->Get(c.ruta.c_str(), h) : cli_->Post(c.ruta.c_str(), h, c.cuerpo, "application/json");
    ASSERT_TRUE(r) << c.que;
    EXPECT_EQ(r->status, c.estado) << c.que << ": " << r->body;
    // Rows with no expected body (the 404 and 405 ones) only have their status checked.
    if (!c.cuerpo_esperado.empty()) {
      EXPECT_EQ(r->body, c.cuerpo_esperado + "\n") << c.que;
    }
  }
  // Tipos equivocados en cada clave anulable.
  for (const char* malo : {R"({"hogar_id":"h1","asignado_a":3})", R"({"hogar_id":"h1","completar":"sí"})",
                           R"({"hogar_id":"h1","estimado":0})", R"({"hogar_id":"h1","completado":{}})"}) {
    // Each nullable key given the wrong type (number, string, zero, object) is rejected as invalid
    // JSON, not as a missing field.
    auto r = post("/tools/actualizar_item", malo);
    ASSERT_TRUE(r);
    EXPECT_EQ(r->status, 400) << malo;
    EXPECT_EQ(r->body, "{\"ok\":false,\"mensaje\":\"JSON inválido\"}\n") << malo;
  }
  // Sigue sirviendo tras todo lo anterior.
  EXPECT_EQ(tool("buscar_items", {{"hogar_id", "h1"}})["ok"], true);
}

// Petición cruda por un socket propio; devuelve lo que contesta el servidor hasta que
// cierra o pasan 10 s. El cuerpo (si hay) se manda desde otro hilo mientras se lee, para
// que ni un servidor que contesta antes de leerlo todo ni uno que lo lee entero traben a
// ninguno de los dos lados.
std::string crudo(int familia, int puerto, const std::string& cabecera, const std::string& cuerpo = "") {
  // Raw requests are needed for things httplib would not send: unusual methods, oversized bodies
  // and IPv6 loopback. An empty return means the socket could not be created.
  int fd = ::socket(familia, SOCK_STREAM, 0);
  if (fd < 0) return "";
  // A 10 s timeout on both directions keeps a silent server from hanging the test: recv then fails
  // and ends the read loop.
  timeval tv{10, 0};
  ::setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, sizeof tv);
  ::setsockopt(fd, SOL_SOCKET, SO_SNDTIMEO, &tv, sizeof tv);
  int ok = -1;
  // AF_INET6 connects to ::1; any other family goes to 127.0.0.1.
  if (familia == AF_INET6) {
    sockaddr_in6 a{};
    a.sin6_family = AF_INET6;
    a.sin6_port = htons(static_cast<uint16_t>(puerto));
    a.sin6_addr = in6addr_loopback;
    ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  } else {
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(puerto));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ok = ::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  }
  std::string resp;
  // MSG_NOSIGNAL makes a write to a connection the server already closed return an error instead
  // of raising SIGPIPE in the test process. The body is only sent if the whole header went out.
  if (ok == 0 && ::send(fd, cabecera.data(), cabecera.size(), MSG_NOSIGNAL) == static_cast<ssize_t>(cabecera.size())) {
    // The thread and the read loop share fd and cuerpo. The lambda captures by reference, so join
    // must happen before both go out of scope.
    std::thread envio([&] {
      size_t hecho = 0;
      while (hecho < cuerpo.size()) {
        ssize_t n = ::send(fd, cuerpo.data() + hecho, cuerpo.size() - hecho, MSG_NOSIGNAL);
        if (n <= 0) break;
        hecho += static_cast<size_t>(n);
      }
    });
    char buf[4096];
    for (;;) {
      ssize_t n = ::recv(fd, buf, sizeof buf, 0);
      if (n <= 0) break;
      resp.append(buf, static_cast<size_t>(n));
      // Basta con la respuesta entera (cabecera y cuerpo con Content-Length).
      auto fin = resp.find("\r\n\r\n");
      // The search is case-sensitive. stoul reads the digits after the 16-character
      // "Content-Length: " and stops at the \r. For example, a header ending at fin = 100 with
      // length 60 stops reading once 164 bytes are in. A reply without that header is read until
      // close or timeout.
      auto cl = resp.find("Content-Length: ");
      if (fin != std::string::npos && cl != std::string::npos && cl < fin &&
          resp.size() >= fin + 4 + std::stoul(resp.substr(cl + 16)))
        break;
    }
    ::shutdown(fd, SHUT_RDWR);
    // The shutdown above makes a send blocked in the other thread fail, so this join cannot wait
    // on a server that stopped reading.
    envio.join();
  }
  ::close(fd);
  return resp;
}

// 1u << 20 is 1048576, so the body is 1048577 bytes, exactly one byte over the 1 MiB the error
// message names.
TEST_F(Servidor, CuerpoEnormeRecibe413YElServidorSigue) {
  std::string grande((1u << 20) + 1, ' ');
  std::string pet = fmt::format(
      "POST /tools/buscar_items HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\n"
      "Content-Type: application/json\r\nContent-Length: {}\r\n\r\n",
      kToken, grande.size());
  std::string r = crudo(AF_INET, puerto_, pet, grande);
  ASSERT_TRUE(r.starts_with("HTTP/1.1 413")) << r;
  EXPECT_NE(r.find("{\"ok\":false,\"mensaje\":\"la petición es demasiado grande: el máximo es 1 MiB\"}"),
            std::string::npos)
      << r;
  // Sin token, ni eso: solo 401.
  std::string sin =
      fmt::format("POST /tools/buscar_items HTTP/1.1\r\nHost: x\r\nContent-Length: {}\r\n\r\n", grande.size());
  // The same oversized body without a token gets 401, not 413, so authorization is decided before
  // size.
  r = crudo(AF_INET, puerto_, sin, grande);
  EXPECT_TRUE(r.starts_with("HTTP/1.1 401")) << r;
  // "0 ítems" proves the server still answers after both oversized requests and that they stored
  // nothing.
  EXPECT_EQ(tool("buscar_items", {{"hogar_id", "h1"}})["mensaje"], "0 ítems");
}

// Every method, including the made-up BREW, gets 401 on every path when there is no token. CONNECT
// needs an authority-form target, hence "localhost:1" instead of the path.
TEST_F(Servidor, SinTokenTodoMetodoYRutaEs401) {
  for (std::string metodo : {"TRACE", "PATCH", "CONNECT", "HEAD", "DELETE", "OPTIONS", "GET", "PUT", "BREW"}) {
    for (std::string ruta : {"/tools/crear_item", "/", "/nada"}) {
      std::string destino = metodo == "CONNECT" ? "localhost:1" : ruta;
      std::string r = crudo(AF_INET, puerto_,
                            metodo + " " + destino + " HTTP/1.1\r\nHost: x\r\nContent-Length: 0\r\n\r\n");
      EXPECT_TRUE(r.starts_with("HTTP/1.1 401")) << metodo << " " << ruta << ": " << r;
      // A HEAD reply carries no body, so only its status line is checked.
      if (metodo != "HEAD") {
        EXPECT_NE(r.find("no autorizado"), std::string::npos) << metodo << " " << r;
      }
    }
  }
  // Con token, un método que no es POST sigue siendo 405 o 404 como siempre.
  std::string r = crudo(AF_INET, puerto_,
                        fmt::format("PATCH /tools/crear_item HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\n"
                                    "Content-Length: 0\r\n\r\n",
                                    kToken));
  // With a valid token the same PATCH falls through to normal routing and gets 405.
  EXPECT_TRUE(r.starts_with("HTTP/1.1 405")) << r;
}

// This only probes whether the machine can create an IPv6 socket; reaching the server on ::1 is
// what the request below checks.
TEST_F(Servidor, EscuchaTambienPorIPv6) {
  int fd = ::socket(AF_INET6, SOCK_STREAM, 0);
  if (fd < 0) GTEST_SKIP() << "la máquina no tiene IPv6";
  ::close(fd);
  std::string cuerpo = R"({"hogar_id":"h1"})";
  std::string r = crudo(AF_INET6, puerto_,
                        fmt::format("POST /tools/buscar_items HTTP/1.1\r\nHost: x\r\nAuthorization: Bearer {}\r\n"
                                    "Content-Length: {}\r\n\r\n",
                                    kToken, cuerpo.size()),
                        cuerpo);
  EXPECT_TRUE(r.starts_with("HTTP/1.1 200")) << r;
  EXPECT_NE(r.find("0 ítems"), std::string::npos) << r;
}

// Invalid bytes stored directly in SQLite must come out replaced by U+FFFD, as the expected title
// shows, rather than breaking the JSON reply.
TEST_F(Servidor, DatoGuardadoConUTF8InvalidoSaleReparado) {
  // Una fila escrita por otro programa con bytes que no son UTF-8.
  sql(db_,
      "INSERT INTO item (id, hogar_id, titulo, tipo, creado_por, creado_en, origen) VALUES "
      "('i-malo','h1',CAST(X'50616EFF20C328' AS TEXT),'tarea','ana','2026-01-01T00:00:00Z','x');");
  auto j = tool("buscar_items", {{"hogar_id", "h1"}});
  ASSERT_EQ(j["ok"], true) << j.dump();
  ASSERT_EQ(j["items"].size(), 1u) << j.dump();
  EXPECT_EQ(j["items"][0]["titulo"], "Pan\uFFFD \uFFFD(");
  // The repaired title also appears inside tomar_item's message, not just in search results.
  auto u = tool("tomar_item", {{"hogar_id", "h1"}, {"id", "i-malo"}, {"persona_id", "beto"}});
  EXPECT_EQ(u["ok"], true) << u.dump();
  EXPECT_NE(u["mensaje"].get<std::string>().find("Pan\uFFFD"), std::string::npos) << u.dump();
}

// A port value that is not a number makes the binary exit with 1 before listening, and the value
// itself, which here contains secret-looking text, is never echoed.
TEST_F(Servidor, PuertoQueNoEsNumeroNoSeImprime) {
  auto m = prueba::Correr({prueba::BinarioTuk(), "-db", db_},
                          {{"TUK_TOKEN", kToken}, {"TUK_PUERTO", "9090TUK_TOKEN=secreto-pegado"}}, dir_.Ruta().string());
  EXPECT_EQ(m.estado, 1) << m.salida;
  EXPECT_NE(m.salida.find("TUK_PUERTO no es un número de puerto"), std::string::npos) << m.salida;
  EXPECT_EQ(m.salida.find("secreto-pegado"), std::string::npos) << m.salida;
  EXPECT_EQ(m.salida.find("escuchando en"), std::string::npos) << m.salida;
}

// Twenty connections each send a header with no closing blank line and then stay silent. A normal
// request must still be answered within the client's 30 s read timeout.
TEST_F(Servidor, ClienteQueMandaMediaPeticionNoRetieneAlServidor) {
  // Muchas conexiones que mandan media cabecera y se callan: los demás siguen atendidos.
  std::vector<int> fds;
  for (int i = 0; i < 20; ++i) {
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(static_cast<uint16_t>(puerto_));
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    ASSERT_EQ(::connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
    std::string medio = "POST /tools/buscar_items HTTP/1.1\r\nHost: x\r\nContent-Length: 100\r\n";
    ASSERT_GT(::write(fd, medio.data(), medio.size()), 0);
    fds.push_back(fd);
  }
  EXPECT_EQ(tool("buscar_items", {{"hogar_id", "h1"}})["ok"], true);
  for (int fd : fds) ::close(fd);
}

// A recurring item goes through create, duplicate detection, completion, reopening and undo,
// checking the exact messages and the database rows.
TEST_F(Servidor, VidaCompletaDeUnItem) {
  // Crear, duplicado dentro de la ventana, buscar.
  auto c = tool("crear_item", {{"hogar_id", "h1"}, {"titulo", "Pagar la luz"}, {"tipo", "tarea"},
                               {"creado_por", "ana"}, {"origen", "script"}, {"cadencia_texto", "1 mes"}});
  ASSERT_EQ(c["ok"], true) << c;
  std::string id = c["item"]["id"];
  std::string t_crear = c["token_deshacer"];
  EXPECT_EQ(c["mensaje"], "Pagar la luz · sin dueño");
  EXPECT_EQ(c["item"]["origen"], "script");
  // The title differs only in case and spacing, so it counts as the same item: the existing id
  // comes back and there is no undo token.
  auto d = tool("crear_item", {{"hogar_id", "h1"}, {"titulo", "pagar  la LUZ"}, {"tipo", "tarea"}, {"creado_por", "ana"}});
  EXPECT_EQ(d["item"]["id"], id);
  EXPECT_EQ(d["mensaje"], "ya existía algo igual, no se duplicó: Pagar la luz · sin dueño");
  EXPECT_FALSE(d.contains("token_deshacer"));
  // A relative date the server cannot resolve gives a question instead of an item, and this exact
  // JSON shape.
  auto q = tool("crear_item", {{"hogar_id", "h1"}, {"titulo", "Dentista"}, {"tipo", "evento"}, {"creado_por", "ana"},
                               {"cuando_texto", "el jueves"}});
  EXPECT_EQ(q.dump(), R"({"ok":false,"ambiguo":true,"pregunta":"¿a qué fecha te refieres con «el jueves»?"})");
  auto b = tool("buscar_items", {{"hogar_id", "h1"}});
  EXPECT_EQ(b["mensaje"], "1 ítems");

  // Completar siembra el siguiente eslabón.
  auto comp = tool("actualizar_item", {{"hogar_id", "h1"}, {"id", id}, {"completar", true}});
  ASSERT_EQ(comp["ok"], true) << comp;
  std::string t_comp = comp["token_deshacer"];
  EXPECT_NE(comp["mensaje"].get<std::string>().find(" · hecho · próximo: Pagar la luz"), std::string::npos) << comp;
  auto abiertos = tool("buscar_items", {{"hogar_id", "h1"}, {"completado", false}});
  ASSERT_EQ(abiertos["items"].size(), 1u);
  std::string sig = abiertos["items"][0]["id"];
  EXPECT_EQ(abiertos["items"][0]["generado_por"], id);
  EXPECT_EQ(abiertos["items"][0]["origen"], "recurrencia");

  // Reabrir cierra ese eslabón.
  auto reab = tool("actualizar_item", {{"hogar_id", "h1"}, {"id", id}, {"completar", false}});
  std::string t_reab = reab["token_deshacer"];
  EXPECT_EQ(prueba::ContarEn(db_, "SELECT COUNT(*) FROM item WHERE id = '" + sig + "' AND completado_en IS NOT NULL"), 1);

  // Deshacer en orden equivocado: lo más viejo se niega; luego del más nuevo al más viejo.
  EXPECT_EQ(tool("deshacer", {{"hogar_id", "h1"}, {"token", t_comp}})["mensaje"],
            "hay cambios más recientes sobre este ítem: deshacer esto los perdería sin aviso");
  auto u1 = tool("deshacer", {{"hogar_id", "h1"}, {"token", t_reab}});
  EXPECT_EQ(u1["ok"], true) << u1;
  EXPECT_TRUE(u1["item"].contains("completado_en"));
  EXPECT_EQ(prueba::ContarEn(db_, "SELECT COUNT(*) FROM item WHERE id = '" + sig + "' AND completado_en IS NULL"), 1);
  auto u2 = tool("deshacer", {{"hogar_id", "h1"}, {"token", t_comp}});
  EXPECT_EQ(u2["ok"], true) << u2;
  EXPECT_FALSE(u2["item"].contains("completado_en"));
  EXPECT_EQ(prueba::ContarEn(db_, "SELECT COUNT(*) FROM item WHERE completado_en IS NULL"), 1) << "solo el original abierto";
  // A used token and a token presented under another household both give the same "no longer
  // available" answer.
  EXPECT_EQ(tool("deshacer", {{"hogar_id", "h1"}, {"token", t_comp}})["mensaje"], "ese deshacer ya no está disponible");
  EXPECT_EQ(tool("deshacer", {{"hogar_id", "h2"}, {"token", t_crear}})["mensaje"], "ese deshacer ya no está disponible");
  // rfind with position 0 is a prefix check on the message.
  auto u3 = tool("deshacer", {{"hogar_id", "h1"}, {"token", t_crear}});
  EXPECT_EQ(u3["mensaje"].get<std::string>().rfind("deshecho: Pagar la luz", 0), 0u) << u3;
}

// Person ids must exist in the item's household: a missing creator and zoe from h2 are both
// refused.
TEST_F(Servidor, DuenosYPersonas) {
  auto sin_creador = tool("crear_item", {{"hogar_id", "h1"}, {"titulo", "Pan"}, {"tipo", "tarea"}});
  EXPECT_EQ(sin_creador["mensaje"], kNoEncuentro);
  auto ajeno = tool("crear_item", {{"hogar_id", "h1"}, {"titulo", "Pan"}, {"tipo", "tarea"}, {"creado_por", "zoe"}});
  EXPECT_EQ(ajeno["mensaje"], kNoEncuentro);
  std::string id = tool("crear_item", {{"hogar_id", "h1"}, {"titulo", "Pan"}, {"tipo", "tarea"}, {"creado_por", "ana"}})["item"]["id"];
  // A null asignado_a clears the owner, so the key disappears from the item, while an empty string
  // is looked up as a person and not found.
  auto nulo = tool("actualizar_item", {{"hogar_id", "h1"}, {"id", id}, {"asignado_a", nullptr}, {"titulo", "Pan sobao"}});
  EXPECT_EQ(nulo["ok"], true);
  EXPECT_FALSE(nulo["item"].contains("asignado_a"));
  auto vacio = tool("actualizar_item", {{"hogar_id", "h1"}, {"id", id}, {"asignado_a", ""}});
  EXPECT_EQ(vacio["mensaje"], kNoEncuentro);
  EXPECT_EQ(tool("tomar_item", {{"hogar_id", "h1"}, {"id", id}})["mensaje"], kNoEncuentro);
  auto toma = tool("tomar_item", {{"hogar_id", "h1"}, {"id", id}, {"persona_id", "beto"}});
  EXPECT_EQ(toma["item"]["asignado_a"], "beto");
  auto ctx = tool("actualizar_contexto", {{"hogar_id", "h1"}, {"persona_id", "beto"}, {"contenido", "Juega pelota."}, {"por_quien", "ana"}});
  EXPECT_EQ(ctx["mensaje"], "perfil actualizado a la versión 1");
  auto todo = tool("contexto_hogar", {{"hogar_id", "h1"}});
  EXPECT_EQ(todo["perfil"], "## Ana (adulto, id: ana)\n\n_sin perfil todavía_\n\n## Beto (menor, id: beto)\n\nJuega pelota.\n\n");
}

// Inserts 250 items, more than the 200 a search returns, and checks that items without a start
// come after all those with one.
TEST_F(Servidor, BuscarDevuelveComoMucho200SinInicioAlFinal) {
  std::string s = "INSERT INTO item (id, hogar_id, titulo, tipo, inicio, creado_por, origen, creado_en) VALUES ";
  for (int i = 0; i < 250; ++i) {
    if (i) s += ",";
    // Odd i has no start; even i starts on day 1 + i % 28. For example, i = 28 and i = 56 both
    // fall on 2026-05-01, and i = 29 is NULL.
    std::string inicio = i % 2 ? "NULL" : fmt::format("'2026-05-{:02d}T10:00:00Z'", 1 + i % 28);
    s += fmt::format("('i{:03d}','h1','t{}','tarea',{},'ana','sql','2026-01-01T00:00:{:02d}Z')", i, i, inicio, i % 60);
  }
  sql(db_, s);
  auto r = tool("buscar_items", {{"hogar_id", "h1"}});
  ASSERT_EQ(r["items"].size(), 200u);
  EXPECT_EQ(r["mensaje"], "200 ítems");
  bool visto_sin_inicio = false;
  for (const auto& it : r["items"]) {
    if (!it.contains("inicio")) visto_sin_inicio = true;
    else EXPECT_FALSE(visto_sin_inicio) << "uno con inicio después de uno sin inicio";
  }
  EXPECT_TRUE(visto_sin_inicio);
  // hasta is 06:00 at -04:00, which is 10:00Z, equal to desde. The range is therefore the single
  // instant 2026-05-01T10:00:00Z.
  auto rango = tool("buscar_items", {{"hogar_id", "h1"}, {"desde", "2026-05-01T10:00:00Z"}, {"hasta", "2026-05-01T06:00:00-04:00"}});
  EXPECT_EQ(rango["mensaje"], "9 ítems");  // los pares múltiplos de 28: 0, 28, …, 224
}

// Dropping the escritura table makes crear_item fail inside the server. The client gets only a
// generic 500, while the cause goes to the log.
TEST_F(Servidor, ErrorInternoNoMuestraLaCausa) {
  sql(db_, "DROP TABLE escritura");
  auto r = post("/tools/crear_item", R"({"hogar_id":"h1","titulo":"Pan","tipo":"tarea","creado_por":"ana"})");
  ASSERT_TRUE(r);
  EXPECT_EQ(r->status, 500);
  EXPECT_EQ(r->body, "{\"ok\":false,\"mensaje\":\"error interno\"}\n");
  ASSERT_TRUE(proc_->EsperarTexto("error de tool: registrar escritura: no such table: escritura", 5s)) << proc_->Salida();
}

// Another connection holds the write lock for one second. All four concurrent creates must still
// succeed, so the server waits for the lock instead of failing.
TEST_F(Servidor, CandadoAjenoDeUnSegundoSeEsperaSinFallar) {
  sqlite3* h = nullptr;
  ASSERT_EQ(sqlite3_open(db_.c_str(), &h), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(h, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  std::thread soltar([&] {
    std::this_thread::sleep_for(1s);
    sqlite3_exec(h, "COMMIT", nullptr, nullptr, nullptr);
  });
  std::vector<std::thread> hilos;
  std::atomic<int> bien{0};
  for (int i = 0; i < 4; ++i) {
    hilos.emplace_back([&, i] {
      httplib::Client c("127.0.0.1", puerto_);
      c.set_read_timeout(30, 0);
      auto r = c.Post("/tools/crear_item", {{"Authorization", std::string("Bearer ") + kToken}},
                      json{{"hogar_id", "h1"}, {"titulo", "Cosa " + std::to_string(i)}, {"tipo", "tarea"}, {"creado_por", "ana"}}.dump(),
                      "application/json");
      if (r && r->status == 200 && json::parse(r->body)["ok"] == true) ++bien;
    });
  }
  for (auto& t : hilos) t.join();
  soltar.join();
  sqlite3_close(h);
  EXPECT_EQ(bien, 4);
  EXPECT_EQ(prueba::ContarEn(db_, "SELECT COUNT(*) FROM item"), 4);
}

// Four clients create items nonstop while the server is killed with SIGKILL. Every id that got a
// 200 with ok:true must still be in the database after restart.
TEST_F(Servidor, SigkillEnPlenaCargaNoPierdeLoConfirmado) {
  std::atomic<bool> seguir{true};
  std::mutex mu;
  std::set<std::string> confirmados;
  std::vector<std::thread> hilos;
  for (int h = 0; h < 4; ++h) {
    hilos.emplace_back([&, h] {
      httplib::Client c("127.0.0.1", puerto_);
      c.set_read_timeout(5, 0);
      // Each client stops at 5000 requests, when seguir turns false, or at its first connection
      // failure, which is what a killed server causes.
      for (int i = 0; seguir && i < 5000; ++i) {
        auto r = c.Post("/tools/crear_item", {{"Authorization", std::string("Bearer ") + kToken}},
                        json{{"hogar_id", "h1"}, {"titulo", fmt::format("carga {} {}", h, i)}, {"tipo", "tarea"}, {"creado_por", "ana"}}.dump(),
                        "application/json");
        if (!r) break;
        // Parsing without exceptions, so a body that is not valid JSON is skipped instead of
        // aborting the thread.
        auto j = json::parse(r->body, nullptr, false);
        if (r->status == 200 && j.is_object() && j["ok"] == true) {
          std::lock_guard lk(mu);
          confirmados.insert(j["item"]["id"].get<std::string>());
        }
      }
    });
  }
  // 700 ms of load before the kill, so it lands while writes are in flight.
  std::this_thread::sleep_for(700ms);
  proc_->Senal(SIGKILL);
  proc_->Esperar(10s);
  seguir = false;
  for (auto& t : hilos) t.join();
  // Fewer than six confirmations would make the check below too weak to mean anything.
  ASSERT_GT(confirmados.size(), 5u);
  // The restart opens the same database file; then an integrity check and the lookup of every
  // confirmed id follow.
  Arrancar();
  EXPECT_EQ(prueba::ContarEn(db_, "SELECT COUNT(*) FROM pragma_integrity_check WHERE integrity_check = 'ok'"), 1);
  std::string lista;
  // Builds a quoted SQL list such as 'a','b' from the confirmed ids.
  for (const auto& id : confirmados) lista += (lista.empty() ? "'" : ",'") + id + "'";
  EXPECT_EQ(prueba::ContarEn(db_, "SELECT COUNT(*) FROM item WHERE id IN (" + lista + ")"), static_cast<int64_t>(confirmados.size()));
}

// A normal request and one with a wrong token go first, so the log has had the chance to see both
// tokens before shutdown.
TEST_F(Servidor, SigtermTerminaLimpioYSinSecretosEnElLog) {
  ASSERT_EQ(tool("buscar_items", {{"hogar_id", "h1"}})["ok"], true);
  auto r = post("/tools/buscar_items", R"({"hogar_id":"h1"})", "Bearer otro-token-secreto");
  ASSERT_TRUE(r);
  // The rejected token is not echoed in the 401 body either.
  EXPECT_EQ(r->body.find("secreto"), std::string::npos);
  proc_->Senal(SIGTERM);
  EXPECT_EQ(proc_->Esperar(10s), 0) << proc_->Salida();
  std::string log = proc_->Salida();
  EXPECT_NE(log.find("servidor detenido"), std::string::npos) << log;
  EXPECT_EQ(log.find(kToken), std::string::npos) << log;
  EXPECT_EQ(log.find("otro-token-secreto"), std::string::npos) << log;
}

// A second server on the port the fixture already uses must exit with 1 and print this exact
// listen error.
TEST_F(Servidor, PuertoOcupadoEsFatal) {
  auto r = prueba::Correr({prueba::BinarioTuk(), "-db", db_},
                          {{"TUK_TOKEN", kToken}, {"TUK_PUERTO", std::to_string(puerto_)}}, dir_.Ruta().string());
  EXPECT_EQ(r.estado, 1);
  EXPECT_NE(r.salida.find("servidor: listen tcp :" + std::to_string(puerto_) + ": Address already in use"),
            std::string::npos)
      << r.salida;
}

// Without TUK_PUERTO the server listens on 8080.
TEST(ServidorSinPuerto, EscuchaEn8080) {
  // Solo si el 8080 está libre en esta máquina; si no, no hay nada que comprobar aquí.
  {
    // SO_REUSEADDR makes the probe judge the port the way the comment above says the server does.
    int fd = ::socket(AF_INET, SOCK_STREAM, 0);
    // Como el servidor: una conexión vieja en TIME_WAIT no cuenta como puerto ocupado.
    int si = 1;
    ::setsockopt(fd, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_port = htons(8080);
    a.sin_addr.s_addr = htonl(INADDR_ANY);
    bool libre = ::bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) == 0;
    ::close(fd);
    if (!libre) GTEST_SKIP() << "el puerto 8080 está ocupado";
  }
  prueba::CarpetaTemporal dir;
  std::string db = dir.Archivo("x.db");
  prueba::Proceso p({prueba::BinarioTuk(), "-db", db}, {{"TUK_TOKEN", kToken}}, dir.Ruta().string(), dir.Archivo("log"));
  ASSERT_TRUE(p.EsperarTexto("escuchando en :8080", 20s)) << p.Salida();
  httplib::Client c("127.0.0.1", 8080);
  c.set_connection_timeout(2, 0);
  int estado = 0;
  // Up to 300 tries 10 ms apart. The GET / carries no token, so the first answer must be 401.
  for (int i = 0; i < 300 && estado == 0; ++i) {
    if (auto r = c.Get("/")) {
      estado = r->status;
    } else {
      std::this_thread::sleep_for(10ms);
    }
  }
  EXPECT_EQ(estado, 401);
  p.Senal(SIGTERM);
  EXPECT_EQ(p.Esperar(10s), 0);
}

}  // namespace
}  // namespace tuk
