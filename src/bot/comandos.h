// Comandos de los miembros y botones de respuesta. La tabla de comandos es a la vez el
// texto de /ayuda y el menú que se publica en Telegram, para que no se separen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "telegram/telegram.h"

namespace tuk::bot {

struct FilaComando {
  std::string_view Comando;
  std::string_view Pista;  // vacía: sin argumento
  std::string_view Que;
};

// En el orden del menú. "/help" es otro nombre de "/ayuda" y no sale aquí.
extern const std::vector<FilaComando> kComandos;

// Lo que se publica con FijarComandos: comando y descripción, sin la pista.
std::vector<telegram::Comando> ComandosDelMenu();

std::string TextoAyuda();

struct Partido {
  std::string texto;
  std::vector<std::string> opciones;
};

// Separa un bloque final "[[a|b|...]]" en opciones de botón. Con menos de dos opciones,
// o si el bloque no está al final, el texto queda entero y sin opciones.
Partido PartirOpciones(const std::string& texto);

}  // namespace tuk::bot
