// Adaptadores a las piezas de verdad y los textos sueltos del recordador.
#include <charconv>

#include <absl/time/civil_time.h>
#include <fmt/format.h>

#include "comun/citar.h"
#include "comun/texto.h"
#include "comun/zona.h"
#include "recordatorio/recordatorio.h"

namespace tuk::recordatorio {

using comun::Ctx;
using comun::Error;
using comun::Falla;
using comun::Res;

namespace {

class AlmacenReal : public Almacen {
 public:
  explicit AlmacenReal(std::shared_ptr<almacen::Almacen> al) : al_(std::move(al)) {}
  Res<std::vector<almacen::Destinatario>> Destinatarios(const Ctx& ctx, const std::string& h) override {
    return al_->Destinatarios(ctx, h);
  }
  Res<std::vector<almacen::Item>> EntreFechas(const Ctx& ctx, const std::string& h, absl::Time d,
                                              absl::Time a) override {
    return al_->EntreFechas(ctx, h, d, a);
  }
  Res<almacen::Hogar> Hogar(const Ctx& ctx, const std::string& h) override { return al_->Hogar(ctx, h); }
  Res<std::vector<almacen::HogarParaDigest>> HogaresParaDigest(const Ctx& ctx) override {
    return al_->HogaresParaDigest(ctx);
  }
  Res<void> MarcarDigest(const Ctx& ctx, const std::string& h, const std::string& dia, bool semanal) override {
    return al_->MarcarDigest(ctx, h, dia, semanal);
  }
  Res<void> MarcarNovedadesAvisadas(const Ctx& ctx, const std::vector<std::string>& ids, absl::Time t) override {
    return al_->MarcarNovedadesAvisadas(ctx, ids, t);
  }
  Res<void> MarcarRecordado(const Ctx& ctx, const std::string& id, absl::Time t) override {
    return al_->MarcarRecordado(ctx, id, t);
  }
  Res<std::vector<almacen::Novedad>> NovedadesPendientes(const Ctx& ctx, absl::Time hasta) override {
    return al_->NovedadesPendientes(ctx, hasta);
  }
  Res<std::vector<almacen::Item>> PorRecordar(const Ctx& ctx, absl::Time d, absl::Time a) override {
    return al_->PorRecordar(ctx, d, a);
  }
  Res<std::vector<almacen::Item>> Vencidos(const Ctx& ctx, const std::string& h, absl::Time antes) override {
    return al_->Vencidos(ctx, h, antes);
  }

 private:
  std::shared_ptr<almacen::Almacen> al_;
};

class MensajeroTelegram : public Mensajero {
 public:
  explicit MensajeroTelegram(std::shared_ptr<telegram::Cliente> cli) : cli_(std::move(cli)) {}
  Res<telegram::Salida> Enviar(const Ctx& ctx, int64_t chat, std::string_view texto, absl::Duration plazo) override {
    return cli_->Difundir(ctx, chat, texto, plazo);
  }

 private:
  std::shared_ptr<telegram::Cliente> cli_;
};

class SuenosReal : public Suenos {
 public:
  explicit SuenosReal(std::shared_ptr<sueno::Repo> r) : r_(std::move(r)) {}
  Res<std::vector<sueno::Aviso>> PorAvisar(const Ctx& ctx, absl::Time t, absl::Duration antes) override {
    return r_->PorAvisar(ctx, t, antes);
  }
  Res<void> MarcarAvisado(const Ctx& ctx, const std::string& id, absl::Time t) override {
    return r_->MarcarAvisado(ctx, id, t);
  }

 private:
  std::shared_ptr<sueno::Repo> r_;
};

}  // namespace

std::shared_ptr<Almacen> DeAlmacen(std::shared_ptr<almacen::Almacen> al) {
  return std::make_shared<AlmacenReal>(std::move(al));
}
std::shared_ptr<Mensajero> DeTelegram(std::shared_ptr<telegram::Cliente> cli) {
  return std::make_shared<MensajeroTelegram>(std::move(cli));
}
std::shared_ptr<Suenos> DeSueno(std::shared_ptr<sueno::Repo> repo) {
  return std::make_shared<SuenosReal>(std::move(repo));
}

absl::Time VenceRecordatorio(const almacen::Item& it, absl::Duration gracia) {
  return it.Inicio ? *it.Inicio + gracia : absl::InfinitePast();
}

absl::Time VenceResumen(absl::Time ahora, absl::TimeZone zona) {
  return comun::InicioDelDia(comun::DiaLocal(ahora, zona) + 1, zona);
}

absl::Time VenceNovedades(const std::vector<almacen::Novedad>& novedades) {
  absl::Time mas = absl::InfinitePast();
  for (const auto& n : novedades) mas = std::max(mas, n.CreadoEn);
  return mas + kVidaNovedad;
}

absl::Time VenceAviso(const sueno::Aviso& a) { return a.LeToca; }

Res<int64_t> chatDe(const almacen::Destinatario& d) {
  std::string_view s = d.Telegram;
  std::string_view digitos = s.starts_with('+') ? s.substr(1) : s;
  int64_t n = 0;
  auto [fin, ec] = std::from_chars(digitos.data(), digitos.data() + digitos.size(), n);
  std::optional<Error> causa;
  if (digitos.empty() || digitos.starts_with('-') != s.starts_with('-') || ec == std::errc::invalid_argument ||
      fin != digitos.data() + digitos.size()) {
    causa = Error(fmt::format("{} no es un número", comun::citar(s)));
  } else if (ec == std::errc::result_out_of_range) {
    causa = Error(fmt::format("{} se sale de rango", comun::citar(s)));
  }
  if (causa) return comun::Envuelta(fmt::format("telegram_id raro en {}", d.PersonaID), *causa);
  return n;
}

std::string diaCorto(absl::Time t, absl::TimeZone zona) {
  switch (absl::GetWeekday(absl::ToCivilDay(t, zona))) {
    case absl::Weekday::sunday: return "dom";
    case absl::Weekday::monday: return "lun";
    case absl::Weekday::tuesday: return "mar";
    case absl::Weekday::wednesday: return "mié";
    case absl::Weekday::thursday: return "jue";
    case absl::Weekday::friday: return "vie";
    case absl::Weekday::saturday: return "sáb";
  }
  return "";
}

std::string linea(absl::TimeZone zona, bool conDia, const almacen::Item& it) {
  std::string s = it.Titulo;
  if (it.Inicio) {
    absl::Time t = *it.Inicio;
    int dia = absl::ToCivilDay(t, zona).day();
    std::string hora = absl::FormatTime("%H:%M", t, zona);
    if (!it.TodoElDia) {
      s += conDia ? fmt::format(" \u2014 {} {}, {}", diaCorto(t, zona), dia, hora) : fmt::format(" \u2014 {}", hora);
    } else if (conDia) {
      s += fmt::format(" \u2014 {} {}", diaCorto(t, zona), dia);
    }
  }
  if (!it.AsignadoA && !it.CompletadoEn) s += " (sin dueño)";
  return s;
}

std::string texto(const std::vector<almacen::Novedad>& novedades, const std::map<std::string, std::string>& nombres) {
  // Autores en el orden de su primera novedad.
  std::vector<std::string> autores;
  std::map<std::string, std::vector<const almacen::Novedad*>> de;
  for (const auto& n : novedades) {
    auto& lista = de[n.AutorID];
    if (lista.empty()) autores.push_back(n.AutorID);
    lista.push_back(&n);
  }
  std::string s;
  for (size_t i = 0; i < autores.size(); ++i) {
    if (i > 0) s += '\n';
    auto it = nombres.find(autores[i]);
    const std::string nombre = it == nombres.end() ? "Alguien" : it->second;
    const auto& lista = de[autores[i]];
    if (lista.size() == 1) {
      s += fmt::format("{} {}.", nombre, lista[0]->Texto);
    } else {
      s += fmt::format("{}:\n", nombre);
      for (const auto* n : lista) s += fmt::format("\u00b7 {}\n", n->Texto);
    }
  }
  return std::string(comun::RecortarEspacios(s));
}

}  // namespace tuk::recordatorio
