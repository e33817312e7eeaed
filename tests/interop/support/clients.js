'use strict';
// The three assistant CLIs: where each keeps its settings, how it is pointed at
// the stand-in model with a made-up key, how onboarding, trust prompts, update
// checks and telemetry are kept out of the way, and how it is run headless (and,
// for Claude Code, in a terminal). Each run has a HOME of its own.
const { execFileSync } = require('node:child_process');
const fs = require('node:fs');
const path = require('node:path');
const TOML = require('smol-toml');
const { printed, withoutComments, tapped } = require('./registration');

const REPO = path.resolve(__dirname, '..', '..', '..');
const CLIENT_BIN = path.join(REPO, '.cache', 'clients', 'node_modules', '.bin');

function writeJson(file, value) {
  fs.mkdirSync(path.dirname(file), { recursive: true });
  fs.writeFileSync(file, JSON.stringify(value, null, 2));
}

// https://code.claude.com/docs/en/env-vars: ANTHROPIC_BASE_URL and ANTHROPIC_API_KEY
// (used as it is with -p; approved once, here in ~/.claude.json, when interactive),
// CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC, DISABLE_AUTOUPDATER, and ENABLE_TOOL_SEARCH=false
// so the MCP tools are in the model's tool list instead of behind a search tool.
const claudeCode = {
  name: 'claude-code',
  toolName: 'mcp__quillmere__interactive_feedback',
  prepare({ home, project, modelBase, tapLog, serverEnv, env }) {
    const key = 'sk-ant-stand-in-0123456789abcdefghij';
    writeJson(path.join(home, '.claude.json'), {
      hasCompletedOnboarding: true,
      theme: 'dark',
      customApiKeyResponses: { approved: [key.slice(-20)], rejected: [] },
      projects: { [project]: { hasTrustDialogAccepted: true, hasCompletedProjectOnboarding: true } },
    });
    const text = printed('claude-code');
    const line = text.split('\n').find((l) => l.startsWith('claude mcp add-json '));
    if (!line) throw new Error(`\`quillmere setup claude-code\` printed no \`claude mcp add-json\` line:\n${text}`);
    execFileSync('bash', ['-c', line], { cwd: project, env, stdio: ['ignore', 'pipe', 'pipe'] });
    const config = JSON.parse(fs.readFileSync(path.join(home, '.claude.json'), 'utf8'));
    const entry = config.mcpServers && config.mcpServers.quillmere;
    if (!entry) throw new Error(`\`${line}\` registered no quillmere server in ~/.claude.json: ${JSON.stringify(config)}`);
    config.mcpServers.quillmere = tapped(entry, { tapLog, env: serverEnv });
    writeJson(path.join(home, '.claude.json'), config);
    const timeout = /MCP_TOOL_TIMEOUT=(\d+)/.exec(text);
    return {
      ...env,
      ANTHROPIC_BASE_URL: modelBase,
      ANTHROPIC_API_KEY: key,
      CLAUDE_CODE_DISABLE_NONESSENTIAL_TRAFFIC: '1',
      DISABLE_AUTOUPDATER: '1',
      ENABLE_TOOL_SEARCH: 'false',
      ...(timeout ? { MCP_TOOL_TIMEOUT: timeout[1] } : {}),
    };
  },
  headless(prompt) {
    return [path.join(CLIENT_BIN, 'claude'), '-p', prompt, '--allowedTools', this.toolName];
  },
  terminal() {
    return [path.join(CLIENT_BIN, 'claude'), '--allowedTools', this.toolName];
  },
};

// https://developers.openai.com/codex/config-advanced: a custom [model_providers.<id>]
// with base_url, env_key and wire_api = "responses". approval_policy = "never" lets a
// tool marked read-only run without asking.
const codex = {
  name: 'codex',
  toolName: 'mcp__quillmere.interactive_feedback',
  prepare({ home, project, modelBase, tapLog, serverEnv, env }) {
    const text = printed('codex');
    const registered = TOML.parse(text);
    const entry = registered.mcp_servers && registered.mcp_servers.quillmere;
    if (!entry) throw new Error(`\`quillmere setup codex\` printed no [mcp_servers.quillmere]:\n${text}`);
    const config = {
      model: 'stand-in',
      model_provider: 'stand_in',
      approval_policy: 'never',
      check_for_update_on_startup: false,
      model_providers: { stand_in: { name: 'stand-in model', base_url: `${modelBase}/v1`, env_key: 'STAND_IN_API_KEY', wire_api: 'responses' } },
      projects: { [project]: { trust_level: 'trusted' } },
      ...registered,
      mcp_servers: { ...registered.mcp_servers, quillmere: tapped(entry, { tapLog, env: serverEnv }) },
    };
    fs.mkdirSync(path.join(home, '.codex'), { recursive: true });
    fs.writeFileSync(path.join(home, '.codex', 'config.toml'), TOML.stringify(config));
    return { ...env, STAND_IN_API_KEY: 'stand-in-key' };
  },
  headless(prompt) {
    return [path.join(CLIENT_BIN, 'codex'), 'exec', '--skip-git-repo-check', prompt];
  },
};

// Gemini CLI: GOOGLE_GEMINI_BASE_URL (http is accepted for a loopback address) and
// GEMINI_API_KEY with security.auth.selectedType "gemini-api-key"; folder trust off;
// no update checks or usage statistics; --approval-mode yolo runs the tool without asking.
const gemini = {
  name: 'gemini',
  toolName: 'mcp_quillmere_interactive_feedback',
  prepare({ home, modelBase, tapLog, serverEnv, env }) {
    const text = printed('gemini');
    const registered = JSON.parse(withoutComments(text));
    const entry = registered.mcpServers && registered.mcpServers.quillmere;
    if (!entry) throw new Error(`\`quillmere setup gemini\` printed no mcpServers.quillmere:\n${text}`);
    writeJson(path.join(home, '.gemini', 'settings.json'), {
      security: { auth: { selectedType: 'gemini-api-key' }, folderTrust: { enabled: false } },
      general: { disableAutoUpdate: true, disableUpdateNag: true },
      privacy: { usageStatisticsEnabled: false },
      telemetry: { enabled: false },
      ...registered,
      mcpServers: { ...registered.mcpServers, quillmere: tapped(entry, { tapLog, env: serverEnv }) },
    });
    return { ...env, GEMINI_API_KEY: 'stand-in-key', GOOGLE_GEMINI_BASE_URL: modelBase };
  },
  headless(prompt) {
    return [path.join(CLIENT_BIN, 'gemini'), '-p', prompt, '--approval-mode', 'yolo'];
  },
};

module.exports = { CLIENT_BIN, clients: { 'claude-code': claudeCode, codex, gemini } };
