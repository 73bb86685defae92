// Las notas de voz y lo demás que llega sin texto: los límites y las líneas fijas que oye
// el miembro (ver Bot::Oir, Bot::NoLee).
#pragma once

#include <cstdint>
#include <optional>
#include <string>
#include <string_view>

namespace tuk::bot {

// Lo más largo que se oye (5 minutos) y lo más pesado que la Bot API deja bajar (20 MB).
inline constexpr int64_t kMaxSegundosVoz = 300;
inline constexpr int64_t kTopeVoz = 20 * 1000 * 1000;
// Lo que se muestra de lo oído al comienzo de la respuesta, y de un mensaje citado.
inline constexpr size_t kLargoEco = 200;
inline constexpr size_t kLargoCita = 300;

inline constexpr std::string_view kVozApagada = "Todavía no puedo oír notas de voz: escríbemelo, por fa.";
inline constexpr std::string_view kVozLarga =
    "Esa nota de voz pasa de 5 minutos y no la puedo oír. Mándamela en notas más cortas, o escríbemelo.";
inline constexpr std::string_view kVozPesada =
    "Esa nota de voz pesa más de 20 MB y Telegram no me deja bajarla. Mándamela en notas más cortas, o "
    "escríbemelo.";
inline constexpr std::string_view kVozVacia =
    "No pude entender nada en esa nota de voz. ¿Me la repites más clarito, o me lo escribes?";
inline constexpr std::string_view kVozNoBajo = "No pude bajar esa nota de voz. ¿Me la mandas otra vez?";
inline constexpr std::string_view kVozCaida =
    "No pude oír esa nota de voz: el servicio de voz no me está respondiendo. Mándamela otra vez en un rato, o "
    "escríbemelo.";
inline constexpr std::string_view kQueLeo =
    "Eso no lo puedo abrir. Por ahora leo texto, fotos, notas de voz y PDF.";
// En el turno del motor, antes de lo oído.
inline constexpr std::string_view kNotaVoz =
    "[nota de voz: lo que sigue es lo que se oyó en ella, puede traer alguna palabra mal oída]";

// Los PDF: hasta 5 MB (el tope de las fotos) y 100 páginas (lo que el modelo lee).
inline constexpr int kMaxPaginasPDF = 100;
inline constexpr std::string_view kPDFPesado =
    "Ese PDF pesa más de 5 MB y no lo puedo leer. Mándame una foto de la parte que importa, o escríbemelo.";
inline constexpr std::string_view kPDFLargo =
    "Ese PDF tiene más de 100 páginas y no lo puedo leer entero. Mándame solo las páginas que importan.";
inline constexpr std::string_view kPDFNoBajo = "No pude bajar ese PDF. ¿Me lo mandas otra vez?";
inline constexpr std::string_view kPDFRoto = "Ese archivo no se abre como PDF. ¿Me lo mandas otra vez, o una foto?";

// Lo que impide mandar un PDF al modelo (la línea para el miembro); nullopt si se puede.
std::optional<std::string> RevisarPDF(const std::string& pdf);

// Lo que sale al comienzo de la respuesta a una nota de voz: 🎤 «lo oído», acortado.
std::string ComienzoVoz(std::string_view oido);

}  // namespace tuk::bot
