// Textos que el bot debe decir, escritos a mano (no tomados del código que los produce) y
// compartidos por las pruebas de la recepción, los comandos y el ejecutable.
#pragma once

#include <string>

namespace tuk::esperado {

inline const std::string kListo = "Listo, esta casa es tuya.\n\n¿Cómo la llamamos?";
inline const std::string kBlanco = "Se me quedó en blanco, ¿me lo repites?";
inline const std::string kBienvenido = "¡Bienvenido! ¿Cómo te llamo?";
inline const std::string kEnlaceMuerto =
    "Ese enlace ya no sirve (caducó o ya se usó). Pídele a quien te invitó uno nuevo.";
inline const std::string kDeUnaCasa = "Este asistente es de una casa. Si te invitaron, abre el enlace que te mandaron.";
inline const std::string kSoloAdultos = "Eso lo hace un adulto de la casa.";
inline const std::string kPreguntaRol = "¿Quién entra a la casa es adulto o menor?";

inline std::string Bienvenida(const std::string& nombre) {
  return "Encantado, " + nombre +
         ". Ya puedes hablarme normal.\n\n"
         "Si me equivoqué con el nombre: /mellamo Nombre\n"
         "Para sumar a alguien con teléfono: /invitar\n"
         "Para sumar a alguien sin teléfono, como un bebé: /agregar Nombre\n"
         "Para ver quién está: /quienes\n"
         "Para ver lo que sé de alguien: /perfil Nombre\n"
         "Para ver cómo va tu dinero: /dinero\n"
         "Para saber cuánto llevo gastado: /gasto";
}

// A un menor no se le ofrece /invitar, /agregar ni /gasto, que no puede usar.
inline std::string BienvenidaMenor(const std::string& nombre) {
  return "Encantado, " + nombre +
         ". Ya puedes hablarme normal.\n\n"
         "Si me equivoqué con el nombre: /mellamo Nombre\n"
         "Para ver quién está: /quienes\n"
         "Para ver lo que sé de ti: /perfil\n"
         "Para ver cómo va tu dinero: /dinero";
}

// Lo que contesta a un mensaje libre mientras no hay motor de conversación.
inline std::string SinMotor(const std::string& nombre) {
  return nombre +
         ", todavía no sé conversar — me falta la parte que entiende lo que escribes.\n"
         "Por ahora: /mellamo, /invitar, /agregar Nombre, /quienes";
}

}  // namespace tuk::esperado
