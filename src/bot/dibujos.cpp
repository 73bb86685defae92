// /sueno y el dibujo de /dinero: la recepción junta los datos por sus lectores, pide el
// dibujo y lo manda por el cartero antes del texto. Un dibujo que falla (al dibujarse o al
// mandarse) queda en el registro y el texto sale igual.
#include <absl/time/civil_time.h>
#include <fmt/format.h>

#include <charconv>

#include "bot/bot.h"
#include "comun/log.h"
#include "comun/acortar.h"
#include "comun/texto.h"
#include "comun/zona.h"
#include "dibujo/dinero.h"
#include "dibujo/sueno.h"
#include "presupuesto/presupuesto.h"
#include "tools/sueno.h"

namespace tuk::bot {

using comun::Ctx;
using comun::Falla;
using comun::Res;

namespace {

// Lo que vale la pregunta de «¿de quién?»: después, el nombre suelto es conversación.
constexpr absl::Duration kVidaPregunta = absl::Minutes(10);

// El nombre en un pie de foto (Telegram corta en 1024) o en un botón.
std::string nombreCorto(const std::string& n) { return comun::Acortar(n, dibujo::kLargoNombre); }

std::string mayuscula(std::string s) {
  if (!s.empty() && s[0] >= 'a' && s[0] <= 'z') s[0] = static_cast<char>(s[0] - 'a' + 'A');
  return s;
}

}  // namespace

std::optional<Res<std::string>> Bot::conDibujo(const Ctx& ctx, const std::string& telegramID, const std::string& hogarID,
                                               const almacen::Persona& p, int64_t chatID, const std::string& texto,
                                               const std::string& foto) {
  if (!foto.empty()) return std::nullopt;
  // Un botón de «¿de quién?»: trae el id del niño, no su nombre.
  if (texto.starts_with(kDatosSueno) && Suenos) {
    auto gente = al_->Personas(ctx, hogarID);
    if (!gente) return Falla(gente.error());
    const std::string_view id = std::string_view(texto).substr(kDatosSueno.size());
    for (const auto& n : *gente) {
      if (n.ID == id) return suenoDe(ctx, hogarID, n, chatID);
    }
    return std::string("Ese botón ya no sirve: escríbeme /sueno otra vez.");
  }
  // La respuesta a «¿de quién?»: el nombre de un niño (el botón vuelve como un mensaje).
  bool pregunto = false;
  {
    std::lock_guard lk(mu_);
    auto it = preguntaSueno_.find(p.ID);
    if (it != preguntaSueno_.end()) {
      pregunto = ahora() < it->second;
      preguntaSueno_.erase(it);
    }
  }
  if (pregunto && Suenos) {
    auto gente = al_->Personas(ctx, hogarID);
    if (!gente) return Falla(gente.error());
    for (const auto& n : *gente) {
      if (plegar(n.Nombre) == plegar(texto)) return suenoDe(ctx, hogarID, n, chatID);
    }
  }
  auto palabras = comun::Palabras(texto);
  if (palabras.empty()) return std::nullopt;
  std::string_view resto = texto;
  if (resto.starts_with(palabras[0])) resto.remove_prefix(palabras[0].size());
  if (palabras[0] == "/sueno") return pedirSueno(ctx, hogarID, p, chatID, comun::RecortarEspacios(resto));
  if (palabras[0] == "/dinero") return dineroConDibujo(ctx, telegramID, hogarID, p, chatID);
  return std::nullopt;
}

Res<std::string> Bot::pedirSueno(const Ctx& ctx, const std::string& hogarID, const almacen::Persona& p, int64_t chatID,
                            const std::string& arg) {
  if (!Suenos) return std::string("Todavía no llevo el sueño de los niños.");
  auto h = al_->Hogar(ctx, hogarID);
  if (!h) return Falla(h.error());
  const absl::TimeZone zona = comun::CargarZona(h->Zona);
  const absl::Time t = ahora();
  const absl::Time desde = comun::InicioDelDia(comun::DiaLocal(t, zona) - (dibujo::kDiasSueno - 1), zona);
  auto gente = al_->Personas(ctx, hogarID);
  if (!gente) return Falla(gente.error());

  if (!arg.empty()) {
    auto n = porNombre(*gente, arg);
    if (!n) return fmt::format("No tengo a nadie que se llame «{}». Mira /quienes.", arg);
    return suenoDe(ctx, hogarID, *n, chatID);
  }

  std::vector<std::pair<almacen::Persona, std::vector<sueno::Evento>>> con;
  for (const auto& n : *gente) {
    auto evs = Suenos->Eventos(ctx, n.ID, desde, t);
    if (!evs) return Falla(evs.error());
    if (!evs->empty()) con.emplace_back(n, std::move(*evs));
  }
  if (con.empty()) return std::string("Todavía no hay nada apuntado del sueño de nadie en la casa.");
  if (con.size() == 1) return diarioDe(ctx, con[0].first, std::move(con[0].second), zona, t, chatID);
  std::vector<almacen::Persona> ninos;
  for (const auto& [n, _] : con) ninos.push_back(n);
  {
    std::lock_guard lk(mu_);
    preguntaSueno_[p.ID] = t + kVidaPregunta;
  }
  // Los botones se arman aquí y salen por el cartero: un nombre con «|» o «]]», o largo, no
  // pasa por las opciones de una respuesta.
  if (Correo) {
    auto r = Correo->EnviarConTeclado(ctx, chatID, "¿De quién?", TecladoDeQuien(ninos));
    if (r) return std::string();
    comun::Logf("bot: la pregunta de /sueno al chat {}: {}", chatID, r.error());
  }
  std::string nombres;
  for (const auto& n : ninos) nombres += (nombres.empty() ? "" : ", ") + nombreCorto(n.Nombre);
  return fmt::format("¿De quién? Escríbeme /sueno y su nombre: {}.", nombres);
}

Res<std::string> Bot::suenoDe(const Ctx& ctx, const std::string& hogarID, const almacen::Persona& nino,
                              int64_t chatID) {
  auto h = al_->Hogar(ctx, hogarID);
  if (!h) return Falla(h.error());
  const absl::TimeZone zona = comun::CargarZona(h->Zona);
  const absl::Time t = ahora();
  const absl::Time desde = comun::InicioDelDia(comun::DiaLocal(t, zona) - (dibujo::kDiasSueno - 1), zona);
  auto evs = Suenos->Eventos(ctx, nino.ID, desde, t);
  if (!evs) return Falla(evs.error());
  return diarioDe(ctx, nino, std::move(*evs), zona, t, chatID);
}

telegram::Teclado TecladoDeQuien(const std::vector<almacen::Persona>& ninos) {
  telegram::Teclado t;
  for (const auto& n : ninos) t.push_back({{nombreCorto(n.Nombre), std::string(kDatosSueno) + n.ID}});
  return t;
}

Res<std::string> Bot::diarioDe(const Ctx& ctx, const almacen::Persona& nino, std::vector<sueno::Evento> eventos,
                               absl::TimeZone zona, absl::Time t, int64_t chatID) {
  if (eventos.empty()) return mayuscula(fmt::format("todavía no hay nada apuntado del sueño de {}.", nino.Nombre));
  auto estado = Suenos->Estado(ctx, nino.ID, t);
  if (!estado) return Falla(estado.error());
  std::vector<dibujo::Tramo> tramos;
  for (const auto& tr : sueno::Tramos(eventos, t)) tramos.push_back({tr.Desde, tr.Hasta});
  // Las mismas palabras con que la herramienta cuenta el sueño.
  const std::string cuenta = tools::contarSueno(*estado, nino.Nombre, zona) + ".";
  std::string txt = fmt::format("Sueño de {}, últimos 14 días.", nino.Nombre);
  if (auto prom = dibujo::PromedioDiario(tramos, zona, t)) {
    txt += fmt::format("\nPromedio: {} de sueño por día.", tools::enRato(*prom));
  }
  txt += "\n" + cuenta;

  dibujo::DatosSueno datos{nino.Nombre, zona, t, std::move(tramos), {cuenta}, tools::enRato};
  auto d = dibujo::Sueno(datos);
  if (!d) {
    comun::Logf("bot: dibujo del sueño de {}: {}", nino.ID, d.error());
  } else if (Correo) {
    if (auto r = Correo->EnviarFoto(ctx, chatID, std::move(d->PNG), fmt::format("Sueño de {}", nombreCorto(nino.Nombre)));
        !r) {
      comun::Logf("bot: foto del sueño de {} al chat {}: {}", nino.ID, chatID, r.error());
    }
  }
  return txt;
}

std::optional<Res<std::string>> Bot::dineroConDibujo(const Ctx& ctx, const std::string& telegramID,
                                                     const std::string& hogarID, const almacen::Persona& p,
                                                     int64_t chatID) {
  if (!Dinero) return std::nullopt;
  auto h = al_->Hogar(ctx, hogarID);
  if (!h) return Falla(h.error());
  absl::TimeZone tz = comun::CargarZona(h->Zona);
  auto v = Dinero->Vista(ctx, p.ID, ahora(), tz);
  if (!v) return Falla(v.error());
  // Sin presupuesto, /dinero arma uno conversando: eso lo lleva deMiembro.
  if (!v->Configurado) return std::nullopt;

  // La plata de cada uno va solo a su chat privado, que tiene el id de su usuario.
  const bool privado = EsPrivado(chatID, telegramID);
  int64_t destino = chatID;
  if (!privado) {
    auto [_, ec] = std::from_chars(telegramID.data(), telegramID.data() + telegramID.size(), destino);
    if (ec != std::errc() || !Correo) {
      return std::string("Eso es privado: escríbeme /dinero en nuestro chat.");
    }
  }
  if (v->Dibujo && Correo) {
    auto d = dibujo::Dinero(*v->Dibujo);
    if (!d) {
      comun::Logf("bot: dibujo del dinero de {}: {}", p.ID, d.error());
    } else if (auto r = Correo->EnviarFoto(ctx, destino, std::move(d->PNG), "Tu dinero"); !r) {
      comun::Logf("bot: foto del dinero de {} al chat {}: {}", p.ID, destino, r.error());
    }
  }
  if (privado) return std::move(v->Texto);
  if (auto r = Correo->Enviar(ctx, destino, v->Texto); !r) {
    comun::Logf("bot: dinero de {} por privado: {}", p.ID, r.error());
    return std::string("No pude escribirte por privado. Ábreme un chat conmigo, escribe /dinero ahí y te lo muestro.");
  }
  return std::string("Te lo mandé por privado.");
}

}  // namespace tuk::bot
