#!/usr/bin/env python3
"""An FTP server on 127.0.0.1 over a folder, with one account; with a
certificate it offers TLS (explicit, AUTH TLS).

usage: ftp_server.py ROOT PORT_FILE USER PASSWORD [CERT KEY]
"""
import logging
import os
import sys

from pyftpdlib.authorizers import DummyAuthorizer
from pyftpdlib.handlers import FTPHandler
from pyftpdlib.servers import FTPServer

root, port_file, user, password = sys.argv[1:5]
logging.basicConfig(level=logging.CRITICAL)
authorizer = DummyAuthorizer()
authorizer.add_user(user, password, root, perm="elradfmw")
handler = FTPHandler
if len(sys.argv) > 6:
    from pyftpdlib.handlers import TLS_DTPHandler, TLS_FTPHandler

    class DataChannel(TLS_DTPHandler):
        # A client may start the data channel's TLS handshake before it sends
        # the transfer command; the stock channel takes that early read for a
        # disconnect and drops the connection.
        def readable(self):
            if self._ssl_accepting or self._ssl_want_read:
                return True
            return super().readable()

    handler = TLS_FTPHandler
    handler.dtp_handler = DataChannel
    handler.certfile = sys.argv[5]
    handler.keyfile = sys.argv[6]
handler.authorizer = authorizer
handler.timeout = 30
server = FTPServer(("127.0.0.1", 0), handler)
with open(port_file + ".tmp", "w") as f:
    f.write(str(server.address[1]))
os.rename(port_file + ".tmp", port_file)
server.serve_forever(timeout=1)
