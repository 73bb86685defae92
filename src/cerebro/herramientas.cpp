/*
 * Builds the fixed tool catalog the model sees and routes each tool call to the tools layer. armar
 * turns each list of Prop into a JSON object schema, and catalogo keeps the result in a static
 * shared pointer that herramientas reads through. ejecutar decodes the raw JSON arguments into
 * Argumentos and hands them to despachar, which picks the layer call by tool name, taking the
 * household and the acting person from Quien. ejecutar then marks the money tools as private
 * through Quien::Propio and turns the receipt into JSON text or an error Resultado. camposDe only
 * lists top-level keys for logging.
 */
#include "cerebro/herramientas.h"

#include <fmt/format.h>

#include <algorithm>
#include <optional>
#include <utility>
#include <nlohmann/json.hpp>

#include "cerebro/argumentos.h"
#include "comun/citar.h"
#include "comun/json.h"
#include "comun/tiempo_texto.h"

namespace tuk::cerebro {

namespace {

using Json = nlohmann::ordered_json;

// Una propiedad del esquema: tipo, y descripción y/o lista de valores.
struct Prop {
  // The value list defaults to empty, so most properties get no "enum" in the schema.
  Prop(const char* n, const char* t, const char* d, std::vector<const char*> v = {})
      : nombre(n), tipo(t), descripcion(d), valores(std::move(v)) {}
  const char* nombre;
  const char* tipo;
  const char* descripcion;  // nullptr: sin descripción, solo la lista de valores
  std::vector<const char*> valores;
};

// Uses ordered_json, so properties serialize in the order they are listed. For example, {"tipo",
// s, nullptr, {"evento", "tarea"}} becomes "tipo": {"type": "string", "enum": ["evento",
// "tarea"]}. With no props, "properties" is an empty object, and "required" is omitted when empty.
anthropic::Herramienta herramienta(const char* nombre, const char* descripcion, std::vector<Prop> props,
                                   std::vector<const char*> requeridas = {}) {
  Json ps = Json::object();
  for (const auto& p : props) {
    Json e = Json::object();
    e["type"] = p.tipo;
    if (p.descripcion) e["description"] = p.descripcion;
    if (!p.valores.empty()) {
      Json vs = Json::array();
      for (const char* v : p.valores) vs.push_back(v);
      e["enum"] = std::move(vs);
    }
    // A repeated property name overwrites the earlier entry in place, keeping the first position.
    ps[p.nombre] = std::move(e);
  }
  Json esquema = Json::object();
  esquema["type"] = "object";
  esquema["properties"] = std::move(ps);
  if (!requeridas.empty()) {
    Json rs = Json::array();
    for (const char* r : requeridas) rs.push_back(r);
    esquema["required"] = std::move(rs);
  }
  return anthropic::Herramienta{nombre, descripcion, std::move(esquema)};
}

// The push order here is the order the model sees. Amounts and days are declared as strings, so
// text like «1,200.50» reaches the layer unparsed.
std::vector<anthropic::Herramienta> armar() {
  const char* s = "string";
  const char* b = "boolean";
  std::vector<anthropic::Herramienta> v;
  // No properties and no required list: the schema is just an object with an empty "properties".
  v.push_back(herramienta(
      "contexto_hogar",
      "Quiénes viven en la casa, sus edades y sus perfiles. Llámala cuando necesites saber a quién se refiere un "
      "nombre, o qué se sabe de alguien.",
      {}));
  v.push_back(herramienta(
      "actualizar_contexto",
      "Guarda algo que se aprendió de una persona de la casa (que Anel aprendió a montar bici, que Maribé es "
      "alérgica a algo). Es un markdown por persona: escribe el documento completo con el cambio incorporado.",
      {{"persona_id", s, "id de la persona, de contexto_hogar"},
       {"contenido", s, "el perfil completo en markdown, ya con el cambio"}},
      {"persona_id", "contenido"}));
  // Nothing is required, so a call with no filters is valid and falls into the pending-only case
  // in despachar.
  v.push_back(herramienta(
      "buscar_items",
      "Busca citas, tareas y compras de la casa. Sin filtros devuelve lo pendiente. Úsala antes de actualizar o "
      "completar algo, para saber de qué ítem habla la persona.",
      {{"tipo", s, nullptr, {"evento", "tarea"}},
       {"lista", s, "nombre de la lista, p.ej. «compras»"},
       {"asignado_a", s, "id de la persona a quien está asignado"},
       {"sin_dueno", b, "solo lo que no tiene dueño"},
       {"completado", b, "true trae lo ya hecho"},
       {"estimado", b, "true trae lo que está por agendar"},
       {"desde", s, "ISO 8601; inicio del rango"},
       {"hasta", s, "ISO 8601; fin del rango"}}));
  v.push_back(herramienta(
      "crear_item",
      "Apunta una cita, una tarea o algo de comprar. Pasa el tiempo TAL COMO te lo dijeron: «el jueves que viene», "
      "«en seis meses». No lo conviertas tú a fecha.",
      {{"titulo", s, "de qué se trata, con las palabras de la persona"},
       {"tipo", s, nullptr, {"evento", "tarea"}},
       {"cuando_texto", s, "el tiempo en crudo, sin resolver"},
       {"cadencia_texto", s,
        "cada cuánto se repite, en crudo. Dos formas: un intervalo desde que se hace («6 meses», «3 semanas»), o un "
        "día fijo de la semana («todos los martes»), que no se corre aunque se complete tarde"},
       {"lista", s, "para compras y recados: nombre de la lista"}},
      {"titulo", "tipo"}));
  v.push_back(herramienta(
      "actualizar_item",
      "Cambia o completa un ítem. «completar: true» lo marca hecho y, si tiene cadencia, siembra la próxima. "
      "«completar: false» lo devuelve a pendiente. Para moverlo de día u hora, cuando_texto.",
      {{"id", s, "id del ítem, de buscar_items"},
       {"titulo", s, "nuevo título"},
       {"cuando_texto", s, "el tiempo nuevo en crudo, como lo dijeron: «a las 5», «el viernes». No lo conviertas"},
       {"lista", s, "nueva lista"},
       {"asignado_a", s, "id de la persona a quien pasa"},
       {"cadencia", s, "nueva cadencia: «6 meses» o «todos los martes»"},
       {"completar", b, "true = hecho, false = pendiente"}},
      {"id"}));
  v.push_back(herramienta("tomar_item", "La persona que te habla se hace cargo de algo que no tenía dueño.",
                          {{"id", s, "id del ítem"}}, {"id"}));
  // No field is required. Whether "monto" is non-empty decides, in despachar, between recording an
  // expense and only reporting.
  v.push_back(herramienta(
      "presupuesto",
      "El dinero de quien te habla: cómo va su quincena o su mes. Si trae monto y concepto, APUNTA ese gasto y "
      "devuelve cuánto le queda. Sin monto, solo cuenta cómo va.",
      {{"monto", s, "cuánto se gastó, p.ej. «1200» o «1,200.50»"},
       {"concepto", s, "en qué se gastó, con sus palabras: «Uber eats»"},
       {"bolsa", s,
        "«imprevistos» para médico, medicinas y cosas necesarias de los niños; «variables» para todo lo demás. Si "
        "dudas, variables.",
        {"variables", "imprevistos"}},
       {"tarjeta", s, "con qué tarjeta se pagó, si lo dijo: «Qik». Vacío si fue efectivo"}}));
  // Every field is an optional string; despachar forwards them all, empty or not.
  v.push_back(herramienta(
      "definir_presupuesto",
      "Configura el dinero de quien te habla, o apunta y quita sus gastos fijos. Se usa dos veces al año, no todos "
      "los días.",
      {{"ciclo", s, nullptr, {"quincenal", "mensual"}},
       {"ingreso", s, "cuánto entra POR PERÍODO, no al mes"},
       {"variables", s, "cuánto asigna por período a gastos variables"},
       {"imprevistos", s, "cuánto aparta cada período para médico y medicinas"},
       {"ahorro", s, "cuánto aparta por período para ahorrar"},
       {"tarjeta", s, "nombre de una tarjeta a apuntar: «Qik»"},
       {"dia_corte", s, "qué día corta esa tarjeta"},
       {"dia_pago", s, "qué día se paga esa tarjeta"},
       {"fijo", s, "nombre de un gasto fijo a apuntar: «Dulcemar»"},
       {"monto", s, "cuánto es ese fijo"},
       {"dia", s, "qué día del mes se paga; «fin de mes» si es el último. Vacío = se reparte por el mes"},
       {"quitar_fijo", s, "nombre de un fijo que ya no se paga"},
       {"moneda", s,
        "código de la moneda en que le pagan si no es en pesos: «USD». Con ella, «ingreso» va en esa moneda. "
        "«DOP» vuelve a pesos"},
       {"tasa", s, "cuántos pesos da cada unidad de esa moneda, como la dice la persona: «58.75»"},
       {"recibido", s,
        "cuántos pesos entraron de verdad este período, cuando ya cobró; con «ingreso», cuánto fue en su moneda"}}));
  v.push_back(herramienta(
      "metas",
      "Las metas de ahorro de quien te habla: «500 mil para Alaska en julio», «300 mil de fondo de emergencia». Sin "
      "nombre, cuenta cómo van todas. Con nombre y monto: si la meta ya existe APORTA ese monto, y si no, la crea. "
      "El aporte sale del ahorro, no de lo que tiene para gastar.",
      {{"nombre", s, "cómo la llama: «Alaska», «fondo de emergencia»"},
       {"monto", s, "el objetivo si es nueva, o cuánto aporta si ya existe"},
       {"fecha", s, "para cuándo la quiere, en crudo: «en julio», «el 29 de abril»"}}));
  v.push_back(herramienta(
      "sueno",
      "El sueño de un niño de la casa. «se durmió» o «se despertó» lo apunta; sin tipo solo cuenta cómo va. "
      "Devuelve cuánto lleva y, si hay datos suyos suficientes, cuándo le tocaría dormir.",
      {{"persona_id", s, "id del niño, de contexto_hogar"},
       {"tipo", s, nullptr, {"durmio", "desperto"}},
       {"cuando_texto", s, "si no fue ahora, cuándo, en crudo: «hace 20 minutos», «a las 12:45»"}},
      {"persona_id"}));
  v.push_back(herramienta(
      "deshacer",
      "Revierte la última escritura, con el token que devolvió su recibo. Úsala cuando la persona diga que se "
      "equivocó o que deshagas.",
      {{"token", s, "token de deshacer del recibo anterior"}}, {"token"}));
  return v;
}

// Maps "" to absent, so a field sent as an empty string never overwrites a value. For example,
// actualizar_item with titulo "" leaves the title as it was.
std::optional<std::string> siHay(const std::string& s) {
  if (s.empty()) return std::nullopt;
  return s;
}

// Un límite del rango que no se lee como RFC 3339 se descarta sin decir nada.
std::optional<absl::Time> instante(const std::string& s) {
  // Empty means no bound, checked before parsing.
  if (s.empty()) return std::nullopt;
  auto t = comun::ParsearRFC3339(s);
  if (!t) return std::nullopt;
  return *t;
}

// Tries names in order; the first match returns. `existe` separates an unknown name from a failed
// call, because an unknown name still returns an empty successful Recibo.
comun::Res<tools::Recibo> despachar(const tools::Capa& capa, const comun::Ctx& ctx, std::string_view nombre,
                                    const Argumentos& a, const Quien& q, absl::Time ahora, bool& existe) {
  existe = true;
  const std::string& H = q.HogarID;
  const std::string& P = q.PersonaID;
  // A member whose Rol is "menor" passes their own id; everyone else passes an empty string.
  if (nombre == "contexto_hogar") return capa.ContextoHogar(ctx, H, q.Rol == "menor" ? P : std::string());
  // The profile to edit comes from the arguments, while the writer recorded is always the caller
  // P.
  if (nombre == "actualizar_contexto") return capa.ActualizarContexto(ctx, H, a.persona_id, a.contenido, P);
  if (nombre == "buscar_items") {
    almacen::Filtro f;
    f.Tipo = siHay(a.tipo);
    f.Lista = siHay(a.lista);
    f.AsignadoA = siHay(a.asignado_a);
    f.SinDueno = a.sin_dueno;
    f.Estimado = a.estimado;
    // Como dice su descripción: sin `completado`, lo pendiente. Lo ya hecho de meses
    // llenaba el hilo de resultados que nadie pidió.
    f.Completado = a.completado.value_or(false);
    f.Desde = instante(a.desde);
    f.Hasta = instante(a.hasta);
    // Lo pendiente no trae las citas que ya pasaron; quien pide un rango o lo hecho, sí.
    if (!f.Desde && !f.Hasta && !f.Completado.value_or(false)) f.SinTerminadosEn = ahora;
    auto r = capa.BuscarItems(ctx, H, f);
    // Trims only a successful result. For example, 45 items are resized to 30, and the message
    // says "45 ítems; van los primeros 30 y hay 15 más".
    if (r && r->Items.size() > kMaxItemsAlModelo) {
      size_t mas = r->Items.size() - kMaxItemsAlModelo;
      r->Items.resize(kMaxItemsAlModelo);
      r->Mensaje = fmt::format(
          "{} ítems; van los primeros {} y hay {} más. Para ver otros, acota la búsqueda con tipo, lista, asignado_a "
          "o un rango desde/hasta",
          kMaxItemsAlModelo + mas, kMaxItemsAlModelo, mas);
    }
    return r;
  }
  if (nombre == "crear_item") {
    tools::EntradaCrear e;
    e.HogarID = H;
    e.Titulo = a.titulo;
    e.Tipo = a.tipo;
    e.CreadoPor = P;
    // The origin is fixed here, not taken from the model.
    e.Origen = "telegram";
    // The time and cadence text go through raw, with `ahora` alongside, and no resolution happens
    // in this file.
    e.CuandoTexto = a.cuando_texto;
    e.CadenciaTexto = a.cadencia_texto;
    e.Lista = a.lista;
    e.Ahora = ahora;
    return capa.CrearItem(ctx, e);
  }
  if (nombre == "actualizar_item") {
    almacen::Cambios c;
    c.Titulo = siHay(a.titulo);
    c.Lista = siHay(a.lista);
    c.AsignadoA = siHay(a.asignado_a);
    c.Cadencia = siHay(a.cadencia);
    // `completar` is copied as is, without siHay, and cuando_texto travels apart from Cambios as
    // its own argument.
    c.Completar = a.completar;
    return capa.ActualizarItem(ctx, H, a.id, c, a.cuando_texto, ahora);
  }
  if (nombre == "tomar_item") return capa.TomarItem(ctx, H, a.id, P);
  if (nombre == "presupuesto") {
    // A non-empty monto records the expense, even if concepto, bolsa or tarjeta are empty.
    if (!a.monto.empty()) return capa.ApuntarGasto(ctx, H, P, a.monto, a.concepto, a.bolsa, a.tarjeta);
    return capa.VerPresupuesto(ctx, H, P);
  }
  if (nombre == "definir_presupuesto") {
    // Positional aggregate initialization: the order must match EntradaDefinir's field order, or
    // same-typed values silently land in the wrong fields. No household id is passed, only the
    // person.
    tools::EntradaDefinir e{a.ciclo, a.ingreso, a.variables, a.imprevistos, a.ahorro,    a.fijo,      a.monto,    a.dia,
                            a.quitar_fijo, a.tarjeta, a.dia_corte, a.dia_pago, a.moneda, a.tasa, a.recibido};
    return capa.DefinirPresupuesto(ctx, P, e);
  }
  if (nombre == "metas") return capa.Metas(ctx, H, P, a.nombre, a.monto, a.fecha, ahora);
  if (nombre == "sueno") return capa.Sueno(ctx, H, a.persona_id, a.tipo, ahora, a.cuando_texto);
  if (nombre == "deshacer") return capa.Deshacer(ctx, H, a.token);
  // Reached only when no name matched.
  existe = false;
  return tools::Recibo{};
}

}  // namespace

// A function-local static, so the catalog is built on the first call (initialization is
// thread-safe in C++11) and every later call returns the same object.
const std::shared_ptr<const anthropic::Catalogo>& catalogo() {
  static const auto c = std::make_shared<const anthropic::Catalogo>(armar());
  return c;
}

const std::vector<anthropic::Herramienta>& herramientas() { return catalogo()->Herramientas(); }

Resultado ejecutar(const tools::Capa& capa, const comun::Ctx& ctx, std::string_view nombre, std::string_view entrada,
                   const Quien& quien, absl::Time ahora) {
  Argumentos a;
  // Empty input keeps default Argumentos, so a call with no JSON acts as a call with no arguments.
  if (!entrada.empty()) {
    auto d = decodificar(entrada);
    // A decode failure is returned as an error before any dispatch or write.
    if (!d) return {fmt::format("no entendí los argumentos: {}", d.error()), true};
    a = std::move(*d);
  }
  bool existe = false;
  auto r = despachar(capa, ctx, nombre, a, quien, ahora, existe);
  // El dinero de cada uno es suyo: la respuesta que lo tocó no se queda en un grupo.
  if (quien.Propio && (nombre == "presupuesto" || nombre == "definir_presupuesto" || nombre == "metas")) {
    *quien.Propio = true;
  }
  // Must come before the `r` check, since an unknown name yields a successful empty Recibo.
  if (!existe) return {fmt::format("no existe la herramienta {}", comun::citar(nombre)), true};
  if (!r) return {fmt::format("la herramienta falló: {}", r.error()), true};
  // Serializing can throw; the exception becomes an error result instead of escaping.
  try {
    return {comun::Volcar(r->AJSON()), false};
  } catch (const std::exception& e) {
    return {fmt::format("no pude serializar el recibo: {}", e.what()), true};
  }
}

std::vector<std::string> camposDe(std::string_view json) {
  std::vector<std::string> claves;
  if (json.empty()) return claves;
  // Parsing with exceptions off yields a discarded value on bad input; it is not an object, so the
  // result is empty.
  auto j = nlohmann::json::parse(json, nullptr, false);
  if (!j.is_object()) return claves;
  for (const auto& [k, v] : j.items()) claves.push_back(k);
  // Sorting makes the output independent of the key order in the input.
  std::sort(claves.begin(), claves.end());
  return claves;
}

}  // namespace tuk::cerebro
