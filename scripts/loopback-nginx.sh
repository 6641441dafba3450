# Sourced by the demonstration and the update benchmarks: serves a folder over plain HTTP on
# a free loopback port with Debian's nginx, in the foreground of a child process.
#   start_loopback_nginx ROOT WORK   sets LOOPBACK_NGINX_PORT and LOOPBACK_NGINX_PID
#   stop_loopback_nginx
start_loopback_nginx() {
    local root=$1 work=$2
    LOOPBACK_NGINX_PORT=$(python3 -c 'import socket; s = socket.socket(); s.bind(("127.0.0.1", 0)); print(s.getsockname()[1])')
    mkdir -p "$work"
    cat >"$work/nginx.conf" <<CONF
daemon off;
master_process off;
worker_processes 1;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 256; }
http {
    access_log $work/nginx-access.log;
    sendfile on;
    tcp_nopush on;
    client_body_temp_path $work/client-body;
    proxy_temp_path $work/proxy;
    fastcgi_temp_path $work/fastcgi;
    uwsgi_temp_path $work/uwsgi;
    scgi_temp_path $work/scgi;
    default_type application/octet-stream;
    server {
        listen 127.0.0.1:$LOOPBACK_NGINX_PORT;
        root $root;
    }
}
CONF
    nginx -p "$work" -c "$work/nginx.conf" &
    LOOPBACK_NGINX_PID=$!
    until curl -s -o /dev/null "http://127.0.0.1:$LOOPBACK_NGINX_PORT/"; do sleep 0.1; done
}

stop_loopback_nginx() {
    if [ -n "${LOOPBACK_NGINX_PID:-}" ]; then
        kill "$LOOPBACK_NGINX_PID" 2>/dev/null || true
        wait "$LOOPBACK_NGINX_PID" 2>/dev/null || true
        LOOPBACK_NGINX_PID=
    fi
}
