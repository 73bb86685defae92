// Comandos de los miembros y botones de respuesta. La tabla de comandos es a la vez el
// texto de /ayuda y el menú que se publica en Telegram, para que no se separen.
#pragma once

#include <string>
#include <string_view>
#include <vector>

#include "telegram/telegram.h"

namespace tuk::bot {

// Quién puede ver la respuesta de un comando. Es la única regla: pedido en un grupo, lo
// que es de quien pregunta sale a su privado y el grupo solo recibe una línea.
enum class Audiencia {
  Casa,     // de la casa: vale en un grupo
  Propia,   // de quien pregunta (perfiles, dinero y su montaje): la recepción la lleva a su privado
  Secreto,  // lleva un secreto (link, código): el comando lo manda él mismo por privado y nunca
            // va en la respuesta, ni siquiera en el privado
};

struct FilaComando {
  std::string_view Comando;
  std::string_view Pista;  // vacía: sin argumento
  std::string_view Que;
  Audiencia Para;
  bool SoloAdultos;  // un menor recibe una negativa
};

// En el orden del menú. "/help" es otro nombre de "/ayuda" y no sale aquí.
extern const std::vector<FilaComando> kComandos;

// La fila de un comando ("/help" da la de "/ayuda"); nullptr si no es uno nuestro.
const FilaComando* FilaDe(std::string_view comando);

// El texto sin el "@usuario" que el menú de Telegram le pega al comando en los grupos
// ("/lista@tuk_casa_bot"), cuando es el del bot (`usuario`, sin la arroba; Telegram no
// distingue mayúsculas). Un comando para otro bot queda tal cual, y no es nuestro.
std::string SinMencion(std::string_view texto, std::string_view usuario);

// Lo que se publica con FijarComandos: comando y descripción, sin la pista.
std::vector<telegram::Comando> ComandosDelMenu();

std::string TextoAyuda();

// "No conozco ese comando." con los del menú que puede usar quien escribe (un menor no ve
// los de adultos).
std::string TextoNoConozco(bool menor);

struct Partido {
  std::string texto;
  std::vector<std::string> opciones;
};

// Separa un bloque final "[[a|b|...]]" en opciones de botón. Con menos de dos opciones,
// o si el bloque no está al final, el texto queda entero y sin opciones.
Partido PartirOpciones(const std::string& texto);

}  // namespace tuk::bot
