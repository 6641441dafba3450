# Sourced by the admission endpoint's tests and benchmark: the real endpoint on loopback, nginx
# with tools/admission/nginx-admission.conf in front of the ticket signer started by spawn-fcgi.
#   admission_nginx_conf WORK LISTEN SOCKET [WORKERS]  prints an nginx.conf that serves the
#       endpoint on LISTEN (address:port) from the signer's socket, logs and temporary files in WORK
#   start_loopback_admission SIGNER WORK LISTEN [WORKERS] -- SIGNER-ARGUMENTS...
#       starts both (the signer's log is WORK/signer.log), waits until nginx answers, and sets
#       ADMISSION_SIGNER_PID and ADMISSION_NGINX_PID
#   stop_loopback_admission
admission_source_dir=$(cd "$(dirname "${BASH_SOURCE[0]}")/.." && pwd)

admission_nginx_conf() {
    local work=$1 listen=$2 socket=$3 workers=${4:-1}
    cat <<CONF
daemon off;
$(if [ "$workers" -gt 1 ]; then echo "user $(id -un);"; else echo "master_process off;"; fi)
worker_processes $workers;
pid $work/nginx.pid;
error_log $work/nginx-error.log;
events { worker_connections 1024; }
http {
    access_log $work/nginx-access.log;
    client_body_temp_path $work/client-body;
    fastcgi_temp_path $work/fastcgi;
    proxy_temp_path $work/proxy;
    uwsgi_temp_path $work/uwsgi;
    scgi_temp_path $work/scgi;
    include $admission_source_dir/tools/admission/admission-rules.conf;
$(sed -e "s#unix:/run/zelto-admission/signer.socket#unix:$socket#" "$admission_source_dir/tools/admission/nginx-admission-upstream.conf")
    server {
        listen $listen;
$(sed -e "s#include fastcgi_params#include /etc/nginx/fastcgi_params#" "$admission_source_dir/tools/admission/nginx-admission.conf")
    }
}
CONF
}

start_loopback_admission() {
    local signer=$1 work=$2 listen=$3 workers=1
    shift 3
    if [ "${1:-}" != "--" ]; then workers=$1; shift; fi
    shift
    mkdir -p "$work"
    rm -f "$work/signer.sock"
    spawn-fcgi -n -s "$work/signer.sock" -M 0600 -- "$signer" "$@" 2>>"$work/signer.log" &
    ADMISSION_SIGNER_PID=$!
    admission_nginx_conf "$work" "$listen" "$work/signer.sock" "$workers" >"$work/nginx.conf"
    nginx -p "$work" -c "$work/nginx.conf" &
    ADMISSION_NGINX_PID=$!
    local _
    for _ in $(seq 100); do
        [ -S "$work/signer.sock" ] && curl -s -o /dev/null "http://$listen/zelto-admission/ticket.php" && return 0
        sleep 0.1
    done
    echo "the admission endpoint on $listen did not start (see $work)" >&2
    return 1
}

stop_loopback_admission() {
    kill ${ADMISSION_NGINX_PID:-} ${ADMISSION_SIGNER_PID:-} 2>/dev/null || true
    wait ${ADMISSION_NGINX_PID:-} ${ADMISSION_SIGNER_PID:-} 2>/dev/null || true
    ADMISSION_NGINX_PID= ADMISSION_SIGNER_PID=
}
