#include "servidor/servidor.h"

#include <openssl/crypto.h>

#include <array>
#include <atomic>
#include <cerrno>
#include <cstring>

#include <netinet/in.h>

#include "comun/env.h"
#include "comun/log.h"
#include "comun/senales.h"
#include "comun/tiempo_texto.h"
#include "servidor/oyente.h"

namespace tuk::servidor {

using comun::Falla;
using comun::Res;
using nlohmann::json;

namespace {

constexpr std::array<std::string_view, 7> kRutas = {
    "/tools/contexto_hogar", "/tools/actualizar_contexto", "/tools/buscar_items", "/tools/crear_item",
    "/tools/actualizar_item", "/tools/tomar_item",         "/tools/deshacer",
};

// Profundidad máxima de anidamiento fuera de las cadenas; basta para rechazar un cuerpo
// hecho para agotar la pila de quien lo recorra.
bool anidamientoAceptable(std::string_view s, int max) {
  int prof = 0;
  bool en_cadena = false, escape = false;
  for (char c : s) {
    if (en_cadena) {
      if (escape) {
        escape = false;
      } else if (c == '\\') {
        escape = true;
      } else if (c == '"') {
        en_cadena = false;
      }
      continue;
    }
    if (c == '"') {
      en_cadena = true;
    } else if (c == '{' || c == '[') {
      if (++prof > max) return false;
    } else if (c == '}' || c == ']') {
      --prof;
    }
  }
  return true;
}

void errorJSON(httplib::Response& w, int estado, const std::string& mensaje) {
  w.status = estado;
  tools::Recibo r;
  r.Mensaje = mensaje;
  w.set_content(r.Texto() + "\n", "application/json");
}

void responder(httplib::Response& w, const tools::Recibo& r) {
  w.status = 200;
  // El cuerpo se escribe en su lugar y se mueve a la respuesta: ni una copia de más.
  std::string cuerpo;
  r.Escribir(cuerpo);
  cuerpo += '\n';
  w.body = std::move(cuerpo);
  w.headers.erase("Content-Type");
  w.set_header("Content-Type", "application/json");
}

bool tokenValido(const std::string& cabecera, const std::string& esperado) {
  // Comparación en tiempo constante sobre el largo esperado; el largo distinto ya es no.
  if (cabecera.size() != esperado.size()) return false;
  return CRYPTO_memcmp(cabecera.data(), esperado.data(), esperado.size()) == 0;
}

}  // namespace

Res<peticion> Decodificar(std::string_view cuerpo, int max_anidamiento) {
  if (!anidamientoAceptable(cuerpo, max_anidamiento)) return Falla("anidamiento excesivo");
  json j;
  try {
    j = json::parse(cuerpo);
  } catch (const std::exception& e) {
    return Falla(std::string(e.what()));
  }
  peticion p;
  if (j.is_null()) return p;  // como un objeto vacío
  if (!j.is_object()) return Falla("se esperaba un objeto");
  auto texto = [&](const char* clave, std::string& dst) -> bool {
    auto it = j.find(clave);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    dst = it->get<std::string>();
    return true;
  };
  auto textoNulo = [&](const char* clave, std::optional<std::string>& dst) -> bool {
    auto it = j.find(clave);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_string()) return false;
    dst = it->get<std::string>();
    return true;
  };
  auto boolNulo = [&](const char* clave, std::optional<bool>& dst) -> bool {
    auto it = j.find(clave);
    if (it == j.end() || it->is_null()) return true;
    if (!it->is_boolean()) return false;
    dst = it->get<bool>();
    return true;
  };
  std::optional<bool> sin_dueno;
  bool ok = texto("hogar_id", p.HogarID) && texto("id", p.ID) && texto("persona_id", p.PersonaID) &&
            texto("titulo", p.Titulo) && texto("tipo", p.Tipo) && texto("cuando_texto", p.CuandoTexto) &&
            texto("cadencia_texto", p.CadenciaTexto) && texto("lista", p.Lista) && texto("creado_por", p.CreadoPor) &&
            texto("origen", p.Origen) && textoNulo("asignado_a", p.AsignadoA) && boolNulo("completar", p.Completar) &&
            boolNulo("estimado", p.Estimado) && boolNulo("completado", p.Completado) &&
            boolNulo("sin_dueno", sin_dueno) && texto("contenido", p.Contenido) && texto("por_quien", p.PorQuien) &&
            texto("token", p.Token) && texto("desde", p.Desde) && texto("hasta", p.Hasta);
  if (!ok) return Falla("clave con tipo equivocado");
  p.SinDueno = sin_dueno.value_or(false);
  return p;
}

namespace {
// Solo la lectura de /salud va sin token; otro método sigue el camino de siempre.
bool esSalud(const httplib::Request& req) {
  return req.path == "/salud" && (req.method == "GET" || req.method == "HEAD");
}
}  // namespace

void Nuevo(httplib::Server& srv, std::shared_ptr<const tools::Capa> capa, std::string token, Opciones op) {
  auto esperado = std::make_shared<const std::string>("Bearer " + token);
  srv.set_payload_max_length(op.max_cuerpo);

  // Autenticación antes de todo, para todo método (también los que la biblioteca no enruta,
  // como TRACE): sin token válido no se sabe ni qué rutas existen.
  srv.set_pre_routing_handler([esperado, cal = op.calendario, salud = op.salud](const httplib::Request& req,
                                                                                   httplib::Response& w) {
    // Las excepciones al token: el feed del calendario y la salud.
    if (cal && calendario::Servicio::EsRuta(req)) {
      cal->Atender(req, w);
      return httplib::Server::HandlerResponse::Handled;
    }
    if (salud && esSalud(req) && salud->Atender(req, w)) return httplib::Server::HandlerResponse::Handled;
    if (tokenValido(req.get_header_value("Authorization"), *esperado)) return httplib::Server::HandlerResponse::Unhandled;
    errorJSON(w, 401, "no autorizado");
    return httplib::Server::HandlerResponse::Handled;
  });

  auto manejar = [capa, esperado, op](const httplib::Request& req, httplib::Response& w) {
    if (!tokenValido(req.get_header_value("Authorization"), *esperado)) {
      errorJSON(w, 401, "no autorizado");
      return;
    }
    auto ruta = std::find(kRutas.begin(), kRutas.end(), req.path);
    if (ruta == kRutas.end()) {
      w.status = 404;
      w.set_content("404 page not found\n", "text/plain; charset=utf-8");
      return;
    }
    if (req.method != "POST") {
      w.status = 405;
      w.set_header("Allow", "POST");
      w.set_content("Method Not Allowed\n", "text/plain; charset=utf-8");
      return;
    }
    auto p = Decodificar(req.body, op.max_anidamiento);
    if (!p) {
      errorJSON(w, 400, "JSON inválido");
      return;
    }
    if (p->HogarID.empty()) {
      errorJSON(w, 400, "falta hogar_id");
      return;
    }
    comun::Ctx lectura = comun::Ctx::Fondo().ConTimeout(op.por_peticion);
    std::string_view r = *ruta;
    Res<tools::Recibo> rec = Falla("ruta sin herramienta");
    if (r == "/tools/contexto_hogar") {
      rec = capa->ContextoHogar(lectura, p->HogarID);
    } else if (r == "/tools/buscar_items") {
      almacen::Filtro f;
      if (!p->Tipo.empty()) f.Tipo = p->Tipo;
      if (!p->Lista.empty()) f.Lista = p->Lista;
      f.AsignadoA = p->AsignadoA;
      f.SinDueno = p->SinDueno;
      f.Estimado = p->Estimado;
      f.Completado = p->Completado;
      if (!p->Desde.empty()) {
        auto t = comun::ParsearRFC3339(p->Desde);
        if (!t) return errorJSON(w, 400, "desde inválido: use formato RFC3339");
        f.Desde = *t;
      }
      if (!p->Hasta.empty()) {
        auto t = comun::ParsearRFC3339(p->Hasta);
        if (!t) return errorJSON(w, 400, "hasta inválido: use formato RFC3339");
        f.Hasta = *t;
      }
      f.Limite = 200;
      rec = capa->BuscarItems(lectura, p->HogarID, f);
    } else {
      // Las que escriben van al escritor, que las agrupa en lotes. El tope de trabajo cuenta
      // desde que le toca, no desde que llegó: esperar en la fila no es fallar. Si su lote
      // no se confirma, corre otra vez sola: todo lo que deja sale de la última vuelta.
      auto escribir = [&] {
        comun::Ctx ctx = comun::Ctx::Fondo().ConTimeout(op.por_peticion);
        if (r == "/tools/actualizar_contexto") {
          rec = capa->ActualizarContexto(ctx, p->HogarID, p->PersonaID, p->Contenido, p->PorQuien);
        } else if (r == "/tools/crear_item") {
          tools::EntradaCrear e;
          e.HogarID = p->HogarID;
          e.Titulo = p->Titulo;
          e.Tipo = p->Tipo;
          e.CreadoPor = p->CreadoPor;
          e.Origen = p->Origen;
          e.CuandoTexto = p->CuandoTexto;
          e.CadenciaTexto = p->CadenciaTexto;
          e.Lista = p->Lista;
          e.Ahora = absl::Now();
          rec = capa->CrearItem(ctx, e);
        } else if (r == "/tools/actualizar_item") {
          almacen::Cambios c;
          if (!p->Titulo.empty()) c.Titulo = p->Titulo;
          if (!p->Lista.empty()) c.Lista = p->Lista;
          c.AsignadoA = p->AsignadoA;
          c.Estimado = p->Estimado;
          c.Completar = p->Completar;
          rec = capa->ActualizarItem(ctx, p->HogarID, p->ID, c);
        } else if (r == "/tools/tomar_item") {
          rec = capa->TomarItem(ctx, p->HogarID, p->ID, p->PersonaID);
        } else if (r == "/tools/deshacer") {
          rec = capa->Deshacer(ctx, p->HogarID, p->Token);
        }
      };
      if (op.escritor) {
        op.escritor->Hacer(escribir);
      } else {
        escribir();
      }
    }
    if (!rec) {
      comun::Logf("error de tool: {}", rec.error());
      return errorJSON(w, 500, "error interno");
    }
    responder(w, *rec);
  };
  // Un solo manejador para todo método y ruta: así la autenticación va antes que el 404/405.
  srv.Get(".*", manejar);
  srv.Post(".*", manejar);
  srv.Put(".*", manejar);
  srv.Patch(".*", manejar);
  srv.Delete(".*", manejar);
  srv.Options(".*", manejar);

  // Lo que la biblioteca contesta sin pasar por el manejador (cuerpo demasiado grande,
  // petición ilegible) también sale como recibo.
  srv.set_error_handler([esperado, cal = op.calendario, salud = op.salud](const httplib::Request& req,
                                                                          httplib::Response& w) {
    if (cal && calendario::Servicio::EsRuta(req)) return;  // su 404 va pelado, sin recibo
    if (salud && esSalud(req)) return;                      // su 503 es su respuesta
    // Lo que la biblioteca rechaza antes de enrutar (método desconocido, petición ilegible,
    // cuerpo enorme) tampoco le dice nada a quien no trae el token.
    if (w.status != 401 && !tokenValido(req.get_header_value("Authorization"), *esperado)) {
      w.body.clear();
      errorJSON(w, 401, "no autorizado");
      return;
    }
    if (!w.body.empty()) return;
    if (w.status == 413) {
      errorJSON(w, 413, "la petición es demasiado grande: el máximo es 1 MiB");
    } else if (w.status == 400) {
      errorJSON(w, 400, "petición inválida");
    }
  });

  if (op.calendario) srv.set_post_routing_handler(calendario::Servicio::Retocar);

  AjustarConexiones(srv, op);
}

void AjustarConexiones(httplib::Server& srv, const Opciones& op) {
  auto lect = absl::ToChronoMicroseconds(op.lectura);
  auto escr = absl::ToChronoMicroseconds(op.escritura);
  srv.set_read_timeout(lect);
  srv.set_write_timeout(escr);
  srv.set_keep_alive_max_count(1000);
  srv.set_keep_alive_timeout(5);
  // La biblioteca escribe cabeceras y cuerpo por separado: con Nagle, el cuerpo espera el
  // ACK retrasado del cliente (~40 ms por respuesta en una conexión keep-alive).
  srv.set_tcp_nodelay(true);
  int hilos = op.hilos;
  srv.new_task_queue = [hilos] { return new httplib::ThreadPool(static_cast<size_t>(hilos)); };
}

int Correr(std::shared_ptr<comun::Db> db) {
  std::string token = comun::Entorno("TUK_TOKEN");
  if (token.empty()) {
    comun::Log("falta TUK_TOKEN");
    return 1;
  }
  std::string puerto = comun::Entorno("TUK_PUERTO");
  if (puerto.empty()) puerto = "8080";

  // El puerto se valida antes de nombrarlo en el registro: un .env mal pegado puede traer
  // otra variable (un token) dentro del valor, y eso no se imprime nunca.
  int numero = -1;
  bool soloDigitos = puerto.size() <= 10 && puerto.find_first_not_of("0123456789") == std::string::npos;
  if (soloDigitos) {
    long n = std::strtol(puerto.c_str(), nullptr, 10);
    if (n >= 0 && n <= 65535) numero = static_cast<int>(n);
  }
  if (numero < 0) {
    if (soloDigitos) {
      comun::Logf("servidor: listen tcp :{}: puerto inválido", puerto);
    } else {
      comun::Log("servidor: listen tcp: TUK_PUERTO no es un número de puerto");
    }
    return 1;
  }

  auto capa = std::make_shared<tools::Capa>(tools::Capa::Piezas{.Almacen = almacen::Nuevo(db),
                                                                 .Perfiles = std::make_shared<perfil::Repo>(perfil::Nuevo(db)),
                                                                 .Resolutor = std::make_shared<tiempo::Falso>()});
  comun::Logf("escuchando en :{}", puerto);

  httplib::Server srv;
  Opciones op;
  op.escritor = std::make_shared<comun::Escritor>(db);
  db->AgruparEscrituras(op.escritor);
  calendario::OpcionesServicio cal;
  cal.por_peticion = op.por_peticion;
  op.calendario = std::make_shared<calendario::Servicio>(db, cal);
  op.salud = std::make_shared<Chequeo>(db, std::vector<Vigilado>{});
  Nuevo(srv, capa, token, op);

  // Todas las interfaces, IPv4 e IPv6 (un socket de doble pila); sin IPv6 en la máquina,
  // solo IPv4.
  if (Enlazar(srv, "::", numero) < 0 && Enlazar(srv, "0.0.0.0", numero) < 0) {
    comun::Logf("servidor: listen tcp :{}: {}", puerto, std::strerror(errno));
    return 1;
  }
  // SIGINT o SIGTERM: no se aceptan conexiones nuevas y las peticiones en curso terminan.
  std::stop_token parada = comun::TokenDeParada();
  std::stop_callback alParar(parada, [&srv] { srv.stop(); });
  bool ok = parada.stop_requested() || srv.listen_after_bind();
  if (!ok && !parada.stop_requested()) {
    comun::Log("servidor: dejó de escuchar");
    return 1;
  }
  comun::Log("servidor detenido");
  return 0;
}

}  // namespace tuk::servidor
