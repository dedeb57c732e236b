# A static file server for bench/download_bench.sh where nginx is not installed.
# Usage: python3 bench/sendfile_server.py ROOT   (prints its port on 127.0.0.1)
# HEAD and GET of whole files only, one connection per request; the body goes out
# with sendfile, as nginx sends it, so the server costs the clients little.
import os, socket, sys, threading
root = sys.argv[1]
listener = socket.socket(); listener.setsockopt(socket.SOL_SOCKET, socket.SO_REUSEADDR, 1)
listener.bind(('127.0.0.1', 0)); listener.listen(16)
print(listener.getsockname()[1], flush=True)
def serve(conn):
    with conn:
        head = b''
        while b'\r\n\r\n' not in head:
            data = conn.recv(65536)
            if not data: return
            head += data
        method, target = head.split(b' ')[:2]
        path = os.path.join(root, target.decode().split('?')[0].lstrip('/'))
        try:
            fd = os.open(path, os.O_RDONLY)
        except OSError:
            conn.sendall(b'HTTP/1.1 404 Not Found\r\nContent-Length: 0\r\nConnection: close\r\n\r\n'); return
        size = os.fstat(fd).st_size
        conn.sendall(b'HTTP/1.1 200 OK\r\nContent-Type: application/octet-stream\r\nContent-Length: %d\r\nConnection: close\r\n\r\n' % size)
        if method == b'GET':
            offset = 0
            while offset < size:
                sent = os.sendfile(conn.fileno(), fd, offset, size - offset)
                if sent <= 0: break
                offset += sent
        os.close(fd)
while True:
    conn, _ = listener.accept()
    threading.Thread(target=serve, args=(conn,), daemon=True).start()
