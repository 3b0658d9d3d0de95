#include "pipe_server.h"

#include <utility>

DWORD PipeServer::Start(const std::string& name, std::string bytes, Ending ending) {
  name_ = name;
  bytes_ = std::move(bytes);
  ending_ = ending;
  pipe_ =
      CreateNamedPipeA(name.c_str(), PIPE_ACCESS_OUTBOUND,
                       PIPE_TYPE_BYTE | PIPE_READMODE_BYTE | PIPE_WAIT, 1, 4096, 4096, 0, nullptr);
  if (pipe_ == INVALID_HANDLE_VALUE) return GetLastError();
  stopEvent_ = CreateEventA(nullptr, TRUE, FALSE, nullptr);
  thread_ = std::thread(&PipeServer::Serve, this);
  return 0;
}

void PipeServer::Serve() {
  BOOL connected = ConnectNamedPipe(pipe_, nullptr) || GetLastError() == ERROR_PIPE_CONNECTED;
  connected_ = true;
  if (connected && WaitForSingleObject(stopEvent_, 0) != WAIT_OBJECT_0) {
    DWORD written = 0;
    WriteFile(pipe_, bytes_.data(), static_cast<DWORD>(bytes_.size()), &written, nullptr);
    if (ending_ == Ending::kClosedAfterReading) {
      // Returns once the client has read all the bytes (or has gone), so that the close
      // meets a reader that waits for more.
      FlushFileBuffers(pipe_);
    } else {
      WaitForSingleObject(stopEvent_, INFINITE);
    }
  }
  CloseHandle(pipe_);
  pipe_ = INVALID_HANDLE_VALUE;
}

void PipeServer::Stop() {
  if (!thread_.joinable()) return;
  SetEvent(stopEvent_);
  if (!connected_) {
    // No client came: become one, so that ConnectNamedPipe returns.
    HANDLE client = CreateFileA(name_.c_str(), GENERIC_READ, 0, nullptr, OPEN_EXISTING, 0, nullptr);
    if (client != INVALID_HANDLE_VALUE) CloseHandle(client);
  }
  thread_.join();
  CloseHandle(stopEvent_);
  stopEvent_ = nullptr;
}

std::string PipeServer::NameFor(const std::string& suffix) {
  return "\\\\.\\pipe\\firstline-check-" + std::to_string(GetCurrentProcessId()) + "-" + suffix;
}
