/*
 * Serves the per-folder control socket. Each accepted connection gets an entry in clients_, which
 * holds its read buffer, an idle timer and two flags. Read collects one line and passes it to
 * Handle, which answers at once or posts the command to the message loop through
 * RunControlCommand. Watchers stay connected and are fed by Broadcast. Clients are looked up again
 * by socket in every callback because Drop may have removed the entry already.
 */
#include "app/ControlServer.h"

#include <QLocalServer>
#include <QLocalSocket>
#include <QTimer>
#include <memory>

#include "control/ControlProtocol.h"
#include "toolkit/Toolkit.h"

TControlServer::TControlServer(TControlHost& host, const std::string& socketPath)
    : host_(host), server_(new QLocalServer(this)) {
  const QString path = QString::fromStdString(socketPath);
  // Only the same user may connect to the socket.
  server_->setSocketOptions(QLocalServer::UserAccessOption);
  if (!server_->listen(path)) {
    // A socket left by a program that ended without removing it answers nobody; one that answers belongs
    // to a program still serving this folder, which keeps it.
    QLocalSocket probe;
    probe.connectToServer(path);
    // Returning here leaves the server not listening, so Listening() reports false and the other
    // program keeps the folder.
    if (probe.waitForConnected(500)) return;
    QLocalServer::removeServer(path);
    server_->listen(path);
  }
  connect(server_, &QLocalServer::newConnection, this, [this] { Guarded([this] { Accept(); }); });
}

TControlServer::~TControlServer() {
  for (auto& c : clients_)
    if (c.Socket) c.Socket->abort();
  server_->close();
}

bool TControlServer::Listening() const { return server_->isListening(); }

TControlServer::TClient* TControlServer::Find(QLocalSocket* socket) {
  for (auto& c : clients_)
    if (c.Socket == socket) return &c;
  return nullptr;
}

void TControlServer::Accept() {
  while (QLocalSocket* socket = server_->nextPendingConnection()) {
    // The refusal is written before the disconnect, and the socket deletes itself once it is gone;
    // it never enters clients_.
    if (int(clients_.size()) >= MaxClients) {
      socket->write((FormatRefusal(ExitUnreachable, std::string(BusyRefusal) + " " + std::to_string(MaxClients) +
                                                        " clients at once already; try again") +
                     "\n")
                        .c_str());
      socket->disconnectFromServer();
      connect(socket, &QLocalSocket::disconnected, socket, &QObject::deleteLater);
      continue;
    }
    // Qt reads no more from the system than this while the request is not taken.
    socket->setReadBufferSize(qint64(MaxRequestBytes) + 1);
    // clients_ is a std::list, so `client` and the pointers kept by later callbacks stay valid
    // while other entries are added or removed. The timer is a child of the socket and goes with
    // it.
    clients_.push_back({socket, {}, new QTimer(socket), false, false});
    TClient* client = &clients_.back();
    client->Idle->setSingleShot(true);
    client->Idle->start(IdleMs);
    connect(client->Idle, &QTimer::timeout, this, [this, socket] {
      // Only a client that has not yet sent its request is dropped. A running command or a watcher
      // may stay silent for longer than IdleMs.
      if (TClient* c = Find(socket); c && !c->Asked) Drop(c);
    });
    connect(socket, &QLocalSocket::readyRead, this, [this, socket] {
      Guarded([&] {
        if (TClient* c = Find(socket)) Read(c);
      });
    });
    connect(socket, &QLocalSocket::disconnected, this, [this, socket] {
      if (TClient* c = Find(socket)) Drop(c);
    });
  }
}

void TControlServer::Read(TClient* client) {
  if (client->Asked) {
    client->Socket->readAll();  // one request per connection; a watcher says nothing more
    return;
  }
  // Reads only enough to bring the buffer to MaxRequestBytes + 1. If 100 bytes are already
  // buffered, at most MaxRequestBytes + 1 - 100 more are taken.
  client->Buffer += client->Socket->read(qint64(MaxRequestBytes) + 1 - client->Buffer.size());
  const int newline = client->Buffer.indexOf('\n');
  if (newline < 0) {
    if (size_t(client->Buffer.size()) <= MaxRequestBytes) return;
    // Marking the client as asked makes the rest of the over-long line be discarded by the branch
    // above.
    client->Asked = true;
    client->Buffer.clear();
    Reply(client, FormatRefusal(ExitUsage, "the request is longer than " + std::to_string(MaxRequestBytes / 1024) +
                                                 " KiB"),
          true);
    return;
  }
  client->Asked = true;
  // Stopped so that a slow command on the bus is not cut off by the idle drop.
  client->Idle->stop();
  // The newline is left out, and anything after it is discarded with the buffer.
  const std::string line = client->Buffer.left(newline).toStdString();
  client->Buffer.clear();
  Handle(client, line);
}

void TControlServer::Handle(TClient* client, const std::string& line) {
  TControlRequest request;
  TControlCommand command;
  try {
    request = ParseControlRequest(line);
    command = ParseControlCommand(request.Words);
    if (command.Kind == TCommandKind::ckRestore && !request.Settings)
      throw EUsageError("restore needs the file's settings in the request");
  } catch (const std::exception& e) {
    Reply(client, FormatRefusal(ExitUsage, e.what()), true);
    return;
  }
  if (!command.NeedsBus()) {
    Reply(client, FormatControlAnswer(AnswerWithoutBus(command)), true);
    return;
  }
  if (command.Kind == TCommandKind::ckWatch) {
    TControlAnswer answer;
    answer.Json.Add("watching", true);
    client->Watching = true;
    // The connection stays open; Broadcast writes only to clients with Watching set.
    Reply(client, FormatControlAnswer(answer), false);
    return;
  }
  // From the message loop, like a click's operation: not from inside the socket's own signal.
  QPointer<QLocalSocket> socket = client->Socket;
  auto settings = std::make_shared<std::optional<TUnitSettings>>(request.Settings);
  Toolkit().Post([this, socket, command, settings] {
    // Null when the request carried no settings; a restore is never allowed this far without them.
    const TUnitSettings* restore = *settings ? &**settings : nullptr;
    RunControlCommand(
        command, host_, restore,
        [this, socket](TControlAnswer answer) {
          // Gone while it ran: the operation has run to its end all the same, and the answer goes nowhere.
          if (!socket) return;
          if (TClient* c = Find(socket)) Reply(c, FormatControlAnswer(answer), true);
        },
        // Gone before its turn (it gave up waiting): nothing of it is sent.
        [this, socket] { return socket && Find(socket); });
  });
}

void TControlServer::Reply(TClient* client, const std::string& line, bool close) {
  if (!client->Socket) return;
  client->Socket->write((line + "\n").c_str(), qint64(line.size() + 1));
  // The line is written first, and disconnectFromServer waits until pending data has been written.
  if (close) client->Socket->disconnectFromServer();
}

void TControlServer::Drop(TClient* client) {
  QLocalSocket* socket = client->Socket;
  // The socket is saved first because removing the entry invalidates `client`.
  clients_.remove_if([client](const TClient& c) { return &c == client; });
  if (!socket) return;
  // Cutting the socket's signals to this server keeps the `disconnected` from abort from calling
  // Drop a second time.
  socket->disconnect(this);
  socket->abort();
  socket->deleteLater();
}

void TControlServer::Broadcast(const TUnitChange& change) {
  const std::string line = FormatUnitChange(change) + "\n";
  std::vector<TClient*> slow;
  // Slow watchers are only collected here, because Drop removes entries from the list being
  // walked.
  for (auto& c : clients_) {
    if (!c.Watching || !c.Socket) continue;
    if (c.Socket->bytesToWrite() > MaxPendingBytes) {
      slow.push_back(&c);
      continue;
    }
    c.Socket->write(line.c_str(), qint64(line.size()));
  }
  for (TClient* c : slow) Drop(c);
}
