// The server's script; the process is run by PythonServer.
#include "support/python_http_server.h"

namespace {

// The script serves the folder given as its argument, binds port 0 on loopback and prints the
// chosen port as its first line, flushed, which PythonServer::Start parses; request logging is
// silenced.
const char kScript[] = R"PY(
import http.server, os, sys
class Handler(http.server.SimpleHTTPRequestHandler):
    def do_POST(self):
        data = self.rfile.read(int(self.headers.get('Content-Length', '0')))
        body = b'posted:' + data
        self.send_response(200)
        self.send_header('Content-Length', str(len(body)))
        self.end_headers()
        self.wfile.write(body)
    def log_message(self, *args):
        pass
os.chdir(sys.argv[1])
server = http.server.HTTPServer(('127.0.0.1', 0), Handler)
print(server.server_address[1], flush=True)
server.serve_forever()
)PY";

} // namespace

int PythonHttpServer::Start(const std::string& folder, int timeoutMs)
{
    return server_.Start(kScript, folder, timeoutMs);
}
