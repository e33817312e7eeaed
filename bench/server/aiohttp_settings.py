"""A minimal aiohttp server answering GET /api/load-settings the same way quillmere
does (the stored settings record, serialised per request): the baseline of the benchmark."""
import json
import sys

from aiohttp import web

SETTINGS = json.loads(sys.argv[2]) if len(sys.argv) > 2 else {}


async def load_settings(_request):
    return web.Response(text=json.dumps(SETTINGS), content_type="application/json")


app = web.Application()
app.router.add_get("/api/load-settings", load_settings)
print(f"listening on http://127.0.0.1:{sys.argv[1]}", file=sys.stderr, flush=True)
web.run_app(app, host="127.0.0.1", port=int(sys.argv[1]), print=None, access_log=None)
