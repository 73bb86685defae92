// Cómo abre su puerto cualquier servidor HTTP del proyecto (y los pares falsos de las
// pruebas): cpp-httplib escucha con una cola de 5 conexiones pendientes. Ante una ráfaga
// de clientes que conectan a la vez, el núcleo descarta los SYN que no caben y cada uno de
// esos clientes espera el reintento de TCP (1 s, luego 3 s...), aunque el servidor esté
// ocioso. Por eso, ya enlazado, se vuelve a llamar a listen() sobre el mismo socket con la
// cola que permite el sistema (SOMAXCONN): Linux lo acepta en un socket que ya escucha.
//
// Tampoco se pone SO_REUSEPORT, que la biblioteca trae por defecto: dos procesos no deben
// repartirse el mismo puerto en silencio; el segundo tiene que fallar al arrancar.
#pragma once

#include <httplib.h>
#include <netinet/in.h>
#include <sys/socket.h>

#include <memory>
#include <string>

namespace tuk::servidor {

// Enlaza `srv` a `host`:`puerto` (0: uno libre) con la cola amplia. Devuelve el puerto, o
// -1 si no se pudo (errno dice por qué). Reemplaza las opciones de socket de `srv`.
inline int Enlazar(httplib::Server& srv, const std::string& host, int puerto) {
  auto fd = std::make_shared<socket_t>(INVALID_SOCKET);
  srv.set_socket_options([fd](socket_t sock) {
    int si = 1;
    ::setsockopt(sock, SOL_SOCKET, SO_REUSEADDR, &si, sizeof si);
    // Doble pila aunque el sistema tenga bindv6only: "::" atiende también IPv4. En un
    // socket IPv4 la opción no aplica y falla sin consecuencias.
    int no = 0;
    ::setsockopt(sock, IPPROTO_IPV6, IPV6_V6ONLY, &no, sizeof no);
    // La biblioteca prueba una dirección tras otra; la que queda es la que enlazó.
    *fd = sock;
  });
  int p = puerto == 0 ? srv.bind_to_any_port(host) : (srv.bind_to_port(host, puerto) ? puerto : -1);
  if (p <= 0) return -1;
  if (*fd != INVALID_SOCKET) (void)::listen(*fd, SOMAXCONN);
  return p;
}

}  // namespace tuk::servidor
